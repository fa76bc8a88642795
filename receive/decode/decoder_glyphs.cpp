/*
 * Builds, once on first use, the table of which rows each glyph lights and which channel carries
 * them, from the column bits of the glyph table.
 */
#include "receive/decode/decoder_glyphs.h"

namespace receive {

namespace {

constexpr int kLetterJ = 'j';
constexpr int kDotRow = 7;
constexpr int kDotChannel = 6;
constexpr int kDotColumns[2] = {5, 6};

GlyphKeying keying_of(int code) {
  const letel& g = lets[code - kFirstGlyphCode];
  GlyphKeying out;
  out.code = code;
  out.ncols = g.ncols;
  bool desc = false;
  for (int k = 0; k < g.ncols; ++k) desc = desc || (g.el[k] & 1);
  // All columns are searched first because the whole glyph shares one offset: channel 3 carries
  // row 3 in a descender, row 5 otherwise.
  const int low = desc ? 0 : 2;
  for (int k = 0; k < g.ncols; ++k) {
    auto& ch = out.channel[static_cast<size_t>(k)];
    ch.fill(-1);
    uint16_t bits = 0;
    for (int c = 0; c < kChannels; ++c) {
      const int r = low + c;
      ch[static_cast<size_t>(r)] = static_cast<int8_t>(c);
      if (g.el[k] & (1u << r)) bits = static_cast<uint16_t>(bits | (1u << r));
    }
    // With rows from 0 up, channel 6 would carry row 6. Here it moves to row 7, lit whatever the
    // table holds, and row 6 goes dark.
    if (code == kLetterJ && (k == kDotColumns[0] || k == kDotColumns[1])) {
      ch[kDotChannel] = -1;
      ch[kDotRow] = kDotChannel;
      bits = static_cast<uint16_t>((bits & ~(1u << kDotChannel)) | (1u << kDotRow));
    }
    out.rows[static_cast<size_t>(k)] = bits;
  }
  return out;
}

}  // namespace

const std::array<GlyphKeying, kGlyphCount>& glyph_keyings() {
  static const std::array<GlyphKeying, kGlyphCount> table = [] {
    std::array<GlyphKeying, kGlyphCount> t{};
    for (int c = kFirstGlyphCode; c <= kLastGlyphCode; ++c) t[static_cast<size_t>(c - kFirstGlyphCode)] = keying_of(c);
    return t;
  }();
  return table;
}

}  // namespace receive
