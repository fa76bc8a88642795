#pragma once
// Runs the MT Hell decoder over received samples and gathers what it found:
// the text as lines, and every character with its figures.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "receive/decode/decoder.h"

namespace test_support {

struct Decoded {
  std::vector<std::string> lines;
  std::vector<receive::DecodedChar> chars;  // glyphs and spaces, in order
  // All lines joined by newlines.
  std::string text() const {
    std::string t;
    for (size_t i = 0; i < lines.size(); ++i) t += (i ? "\n" : "") + lines[i];
    return t;
  }
  std::vector<receive::DecodedChar> glyphs() const {
    std::vector<receive::DecodedChar> g;
    for (const auto& c : chars)
      if (c.c != ' ') g.push_back(c);
    return g;
  }
};

inline void gather(receive::Decoder& d, Decoded& out, bool& line_open) {
  for (const receive::DecodeEvent& e : d.take_events()) {
    if (e.kind == receive::DecodeEvent::Kind::kLineEnd) {
      if (!line_open) out.lines.emplace_back();
      line_open = false;
      continue;
    }
    if (!line_open) out.lines.emplace_back();
    line_open = true;
    out.lines.back() += e.ch.c;
    out.chars.push_back(e.ch);
  }
}

// Decodes samples with the decoder set up as `config` says, pushed in
// pieces of `piece` samples.
inline Decoded decode_with(std::span<const int16_t> samples, const receive::DecoderConfig& config, size_t piece = 4096) {
  receive::Decoder d(config);
  Decoded out;
  bool line_open = false;
  for (size_t at = 0; at < samples.size(); at += piece) {
    d.push(samples.subspan(at, std::min(piece, samples.size() - at)));
    gather(d, out, line_open);
  }
  d.finish();
  gather(d, out, line_open);
  return out;
}

// Decodes samples at rate_hz; with no setting the decoder finds it.
inline Decoded decode_samples(std::span<const int16_t> samples, uint32_t rate_hz,
                              std::optional<receive::RxSetting> setting = std::nullopt, size_t piece = 4096) {
  receive::DecoderConfig config;
  config.input_rate_hz = rate_hz;
  config.setting = setting;
  return decode_with(samples, config, piece);
}

}  // namespace test_support
