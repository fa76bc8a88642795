#pragma once
// Every glyph as the sender keys it: which tone rows sound in each column and
// on which of the seven channels. Normal glyphs send rows 2 to 8 on channels
// 0 to 6, descender glyphs (row 0 lit somewhere) rows 0 to 6; the dot of j
// lies in row 7 and rides on channel 6.
#include <array>
#include <cstdint>

#include "mthell/glyphs.h"
#include "receive/rx_setting.h"

namespace receive {

inline constexpr int kChannels = 7;
inline constexpr int kMaxColumns = 12;
inline constexpr int kLeadingGapColumns = 4;
inline constexpr int kSpaceColumns = 9;

struct GlyphKeying {
  int code = 0;
  int ncols = 0;
  // Bit r of rows[k]: row r sounds in column k.
  std::array<uint16_t, kMaxColumns> rows{};
  // The channel that carries row r in column k; -1 where the row cannot sound.
  std::array<std::array<int8_t, kToneRows>, kMaxColumns> channel{};
  bool lit(int r, int k) const { return k >= 0 && k < ncols && ((rows[static_cast<size_t>(k)] >> r) & 1); }
};

// Entry c - 33 is the glyph of character code c, derived from the glyph table.
const std::array<GlyphKeying, kGlyphCount>& glyph_keyings();

}  // namespace receive
