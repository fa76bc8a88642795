// The decoder: the fuzz bytes are a recording. The first byte picks the
// setting (not --auto: trying every setting under the sanitizers takes far
// longer than a unit may; the tests cover it), the second the rate, the
// third how many samples go in at a time; the rest are 16-bit little-endian
// samples, played over and over to make 3.5 s of input, long enough for a
// transmission to be found and read. Whatever comes out is a printable
// character or a space, with a confidence from 0 to 1, at a time that never
// goes back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_rig.h"
#include "receive/decode/decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  constexpr uint32_t kRates[] = {8000, 11025, 44100, 48000};
  const auto settings = receive::all_settings();
  receive::DecoderConfig config;
  config.input_rate_hz = kRates[data[1] % 4];
  config.setting = settings[data[0] % settings.size()];
  const size_t piece = 1 + static_cast<size_t>(data[2]) * 64;
  std::vector<int16_t> samples((size - 3) / 2);
  if (!samples.empty()) std::memcpy(samples.data(), data + 3, samples.size() * 2);
  receive::Decoder d(config);
  fuzz::require(d.ok(), "the decoder takes every rate offered");
  const size_t total = samples.empty() ? 0 : config.input_rate_hz * 7 / 2;
  std::vector<int16_t> block;
  double last_time = -1e9;
  auto check = [&] {
    for (const receive::DecodeEvent& e : d.take_events()) {
      if (e.kind != receive::DecodeEvent::Kind::kChar) continue;
      fuzz::require(e.ch.c == ' ' || (e.ch.c > ' ' && e.ch.c <= 127), "a glyph or a space");
      fuzz::require(e.ch.confidence >= 0.0 && e.ch.confidence <= 1.0 + 1e-9, "confidence from 0 to 1");
      if (e.ch.c != ' ') {
        fuzz::require(e.ch.time_s >= last_time - 1e-6, "glyphs in time order");
        last_time = e.ch.time_s;
      }
    }
  };
  for (size_t at = 0; at < total; at += piece) {
    block.resize(std::min(piece, total - at));
    for (size_t i = 0; i < block.size(); ++i) block[i] = samples[(at + i) % samples.size()];
    d.push(block);
    check();
  }
  d.finish();
  check();
  return 0;
}
