#pragma once
// Reads the tape back from a screen dump of `monitor --screen`: the cells'
// characters and colours, turned back into the pixel levels they were drawn
// from (two pixel rows per cell), strip after strip, in the order they were
// written.
#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "receive/tape/tape_analyser.h"
#include "receive/tape/tape_palette.h"

namespace tape_test {

struct Dump {
  std::vector<std::u32string> text;
  std::vector<std::vector<std::array<uint8_t, 2>>> colours;  // fg, bg per cell
  int rows() const { return static_cast<int>(text.size()); }
  int cols() const { return text.empty() ? 0 : static_cast<int>(text[0].size()); }
  std::string row_ascii(int r) const {
    std::string s;
    for (const char32_t c : text.at(static_cast<size_t>(r))) s += c < 0x80 ? static_cast<char>(c) : '?';
    return s;
  }
};

inline std::u32string decode_utf8(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    char32_t cp = more ? b & (0x3F >> more) : b;
    for (int k = 1; k <= more && i + k < s.size(); ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out += cp;
    i += static_cast<size_t>(more) + 1;
  }
  return out;
}

// Every dump in a --screen file, in order.
inline std::vector<Dump> parse_dumps(const std::string& all) {
  std::vector<Dump> dumps;
  std::istringstream in(all);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) {
    if (line != "--") {
      lines.push_back(line);
      continue;
    }
    Dump d;
    const size_t n = lines.size() / 2;
    for (size_t r = 0; r < n; ++r) {
      d.text.push_back(decode_utf8(lines[r]));
      std::vector<std::array<uint8_t, 2>> row;
      const std::string& hex = lines[n + r];
      for (size_t c = 0; c + 4 <= hex.size(); c += 4)
        row.push_back({static_cast<uint8_t>(std::stoi(hex.substr(c, 2), nullptr, 16)),
                       static_cast<uint8_t>(std::stoi(hex.substr(c + 2, 2), nullptr, 16))});
      d.colours.push_back(row);
    }
    dumps.push_back(d);
    lines.clear();
  }
  return dumps;
}

// A level 0 to 1 back from a ramp colour; 0 for any other colour.
inline float ramp_level(uint8_t colour) {
  for (size_t i = 0; i < receive::kTapeRamp.size(); ++i)
    if (receive::kTapeRamp[i] == colour) return static_cast<float>(i) / (receive::kTapeRamp.size() - 1);
  return 0.0f;
}

using PixelColumn = std::array<float, receive::kColumnPixels>;

// The strips of a page (their tops at rows 1, 13, 25, ...) joined into one
// tape, pixel 0 the lowest. Columns not painted (blank cells) end a strip.
inline std::vector<PixelColumn> tape_pixels(const Dump& d) {
  std::vector<PixelColumn> tape;
  for (int top = 1; top + receive::kStripCells <= d.rows(); top += receive::kStripCells + 1) {
    for (int c = 0; c < d.cols(); ++c) {
      PixelColumn col{};
      bool painted = true;
      for (int k = 0; k < receive::kStripCells; ++k) {
        const int r = top + receive::kStripCells - 1 - k;
        const char32_t ch = d.text[static_cast<size_t>(r)][static_cast<size_t>(c)];
        const auto& fb = d.colours[static_cast<size_t>(r)][static_cast<size_t>(c)];
        // A half block, or a blank of one colour in the ramp's first as text colour.
        const bool half = ch == U'\u2580';
        if (!half && !(ch == U' ' && fb[0] == receive::kTapeRamp[0])) {
          painted = false;
          break;
        }
        col[static_cast<size_t>(2 * k + 1)] = ramp_level(half ? fb[0] : fb[1]);
        col[static_cast<size_t>(2 * k)] = ramp_level(fb[1]);
      }
      if (!painted) break;
      tape.push_back(col);
    }
  }
  return tape;
}

}  // namespace tape_test
