#include "app/decode_command.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "mthell/tone_grid.h"
#include "receive/decode/decode_input.h"
#include "receive/decode/decoder.h"
#include "receive/decode/decoder_baseband.h"

namespace {

constexpr int kInputStatus = 1;
constexpr size_t kBlockFrames = 4096;

struct DecodeOptions {
  int speed = 0;  // 0: --auto
  bool lsb = false, big = false, stats = false;
  double offset_range_hz = 20.0;
  int tone_base_hz = kGridBaseHz;
  uint32_t raw_rate_hz = 0;
  std::string path;
};

// What the command line gives the run (checked already).
DecodeOptions decode_options(const Options& given) {
  DecodeOptions o;
  o.speed = given.speed_given ? given.speed : 0;
  o.lsb = given.lsb;
  o.big = given.big;
  o.stats = given.stats;
  o.offset_range_hz = given.offset_range_hz;
  o.tone_base_hz = given.tone_base_hz;
  o.raw_rate_hz = given.raw_rate_hz;
  o.path = given.input_path;
  return o;
}

void print_stats(const receive::DecodedChar& c) {
  std::fprintf(stderr, "%9.2f s  '%c'  %-17s  offset %+6.2f Hz  column %7.2f ms  sure %5.1f %%\n", c.time_s,
               c.c >= 32 && c.c < 127 ? c.c : '#', c.setting.name().c_str(), c.offset_hz, c.column_ms,
               100.0 * c.confidence);
}

}  // namespace

int decode_main(const Options& given) {
  const DecodeOptions o = decode_options(given);
  std::string error;
  receive::DecodeInput input;
  if (!input.open(o.path, o.raw_rate_hz, error)) {
    std::fprintf(stderr, "mthell: %s\n", error.c_str());
    return kInputStatus;
  }
  // The recording must carry the highest tone the search may find, with room
  // for the resampler's edge.
  const double top_hz = o.tone_base_hz + kGridSpanHz + o.offset_range_hz;
  if (input.rate_hz() < 2.2 * top_hz) {
    std::fprintf(stderr, "mthell: %s is sampled at %u Hz, too low for tones up to %.0f Hz (%.0f Hz at least)\n",
                 input.name().c_str(), input.rate_hz(), top_hz, std::ceil(2.2 * top_hz));
    return kInputStatus;
  }
  receive::DecoderConfig config;
  config.input_rate_hz = input.rate_hz();
  config.tone_base_hz = o.tone_base_hz;
  if (o.speed != 0) config.setting = receive::DecodeSetting{o.speed, o.lsb, o.big, o.tone_base_hz};
  config.offset_range_hz = o.offset_range_hz;
  receive::Decoder decoder(config);
  if (!decoder.ok()) {
    std::fprintf(stderr, "mthell: %s: %s\n", o.path.c_str(), decoder.error().c_str());
    return kInputStatus;
  }
  auto show = [&] {
    for (const receive::DecodeEvent& e : decoder.take_events()) {
      if (e.kind == receive::DecodeEvent::Kind::kLineEnd) {
        std::fputc('\n', stdout);
      } else {
        std::fputc(e.ch.c, stdout);
        if (o.stats && e.ch.c != ' ') print_stats(e.ch);
      }
    }
    std::fflush(stdout);
  };
  std::vector<int16_t> block;
  while (input.read(kBlockFrames, block)) {
    decoder.push(block);
    show();
  }
  decoder.finish();
  show();
  if (!input.error().empty()) {
    std::fprintf(stderr, "mthell: %s\n", input.error().c_str());
    return kInputStatus;
  }
  return 0;
}
