/*
 * Decodes a recording to text on stdout; statistics, errors and hints go to stderr, so the text
 * can be piped alone. decode_main copies the checked options, opens the file, sets up the decoder
 * and feeds it block by block, showing the events after each one. At the end the decoder is
 * finished and its last events shown. Only a run without a read error goes on to tell of a signal
 * outside the search.
 */
#include "app/decode_command.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <cstdio>
#include <vector>

#include "mthell/tone_grid.h"
#include "platform/audio/audio_file_reader.h"
#include "receive/decode/decoder.h"
#include "receive/decode/decoder_baseband.h"

namespace {

constexpr int kInputStatus = 1;
constexpr size_t kBlockFrames = 4096;
// A signal this much beyond the search is said to lie outside it.
constexpr double kUnreadSlackHz = 5.0;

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
  // Without a given speed the value is 0, whatever given.speed holds, and decode_main then sets no
  // fixed setting.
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
  if (c.cw) {
    // For Morse column_ms is the dot length, and 1200 divided by it gives words per minute: 60 ms
    // is 20 wpm.
    std::fprintf(stderr, "%9.2f s  '%c'  CW %2.0f wpm          tone %7.1f Hz  dot %7.2f ms\n", c.time_s, c.c,
                 1200.0 / c.column_ms, c.tone_hz, c.column_ms);
    return;
  }
  std::fprintf(stderr, "%9.2f s  '%c'  %-17s  offset %+6.2f Hz  column %7.2f ms  sure %5.1f %%\n", c.time_s,
               c.c >= 32 && c.c < 127 ? c.c : '#', c.setting.name().c_str(), c.offset_hz, c.column_ms,
               100.0 * c.confidence);
}

// A signal heard and not read that lies off the grid by more than the
// search reaches: where it is, and what reaches it.
void tell_unread(const receive::Decoder& decoder, const DecodeOptions& o) {
  const auto u = decoder.unread_signal();
  if (!u) return;
  const double off_hz = u->offset_hz;
  if (std::abs(off_hz) <= o.offset_range_hz + kUnreadSlackHz) return;
  // Adds the slack and rounds up to the next ten. With a range of 20 Hz, a signal 47 Hz off
  // exceeds 25, and (47 + 5) / 10 rounds up to 6, so 60 is suggested.
  const int needed = static_cast<int>(std::ceil((std::abs(off_hz) + kUnreadSlackHz) / 10.0)) * 10;
  std::string reach;
  if (needed <= receive::kMostOffsetHz) {
    reach = "--offset-range " + std::to_string(needed) + " reaches it";
  } else {
    // Too far for any range, so the grid itself is moved by the signed offset: a base of 1000 with
    // -130 Hz gives 870, then held within the permitted bases.
    const int base = std::clamp(static_cast<int>(std::lround(o.tone_base_hz + off_hz)), kMinToneBaseHz, kMaxToneBaseHz);
    reach = "--tone-base " + std::to_string(base) + " puts the grid on it";
  }
  std::fprintf(stderr, "mthell: a signal was heard at %.0f to %.0f Hz, %.0f Hz %s the grid, outside --offset-range %g; %s\n",
               u->lowest_hz, u->highest_hz, std::abs(off_hz), off_hz > 0 ? "above" : "below", o.offset_range_hz,
               reach.c_str());
}

}  // namespace

int decode_main(const Options& given) {
  const DecodeOptions o = decode_options(given);
  std::string error;
  // The recording at its own rate (the decoder converts it), carrying the
  // highest tone the search may find.
  audio::AudioFileReader input;
  audio::AudioFileReader::Request request;
  request.raw_rate_hz = o.raw_rate_hz;
  request.highest_tone_hz = receive::highest_tone_hz(o.tone_base_hz, o.offset_range_hz);
  if (!input.open(o.path, request, error)) {
    // The missing first letter lets "Unknown format" and "unknown format" both match. The hint is
    // pointless once a raw rate was given.
    if (o.raw_rate_hz == 0 && (error.find("not recognised") != std::string::npos || error.find("nknown format") != std::string::npos))
      error += " (for headerless 16-bit samples give their rate with --raw HZ)";
    std::fprintf(stderr, "mthell: %s\n", error.c_str());
    return kInputStatus;
  }
  receive::DecoderConfig config;
  config.input_rate_hz = input.rate_hz();
  config.tone_base_hz = o.tone_base_hz;
  if (o.speed != 0) config.setting = receive::RxSetting{o.speed, o.lsb, o.big, o.tone_base_hz};
  config.offset_range_hz = o.offset_range_hz;
  receive::Decoder decoder(config);
  if (!decoder.ok()) {
    std::fprintf(stderr, "mthell: %s: %s\n", o.path.c_str(), decoder.error().c_str());
    return kInputStatus;
  }
  // Lives outside the lambda because a line can run over many blocks; the Morse mark must come
  // only at its start.
  bool line_open = false;
  auto show = [&] {
    for (const receive::DecodeEvent& e : decoder.take_events()) {
      if (e.kind == receive::DecodeEvent::Kind::kLineEnd) {
        std::fputc('\n', stdout);
        line_open = false;
      } else {
        // A line read as Morse starts with its mark.
        if (!line_open && e.ch.cw) std::fputs(receive::kCwLineMark, stdout);
        line_open = true;
        std::fputc(e.ch.c, stdout);
        if (o.stats && e.ch.c != ' ') print_stats(e.ch);
      }
    }
    // Flushed after each block, so text appears as it is decoded even when stdout is a pipe.
    std::fflush(stdout);
  };
  std::vector<int16_t> block(kBlockFrames);
  // A return of 0 ends the loop on a read error as well as at the end of the input. The error is
  // looked at only after finish() and the last show(), so what was decoded before it is still
  // printed.
  while (const size_t n = input.read(block.data(), block.size())) {
    decoder.push({block.data(), n});
    show();
  }
  decoder.finish();
  show();
  if (!input.error().empty()) {
    std::fprintf(stderr, "mthell: %s\n", input.error().c_str());
    return kInputStatus;
  }
  tell_unread(decoder, o);
  return 0;
}
