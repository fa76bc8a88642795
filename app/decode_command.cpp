#include "app/decode_command.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "mthell/tone_grid.h"
#include "platform/audio/audio_file_reader.h"
#include "receive/decode/decoder.h"
#include "receive/decode/decoder_baseband.h"

namespace {

constexpr int kUsageStatus = 2;
constexpr int kInputStatus = 1;
constexpr size_t kBlockFrames = 4096;
constexpr double kMaxOffsetRangeHz = receive::kMostOffsetHz;
constexpr double kLowestRawRateHz = 1000.0;
constexpr double kHighestRawRateHz = 768000.0;

struct DecodeOptions {
  bool help = false;
  int speed = 0;  // 0: --auto
  bool auto_given = false, lsb = false, big = false, stats = false;
  double offset_range_hz = 20.0;
  int tone_base_hz = kGridBaseHz;
  uint32_t raw_rate_hz = 0;
  std::string path;
};

bool parse_number(std::string_view s, double lo, double hi, double& out) {
  const std::string text(s);
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(v >= lo && v <= hi)) return false;
  out = v;
  return true;
}

bool parse(int argc, const char* const* argv, DecodeOptions& o, std::string& error) {
  bool have_path = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&](std::string_view& v) {
      if (i + 1 >= argc) {
        error = std::string(a) + " needs a value";
        return false;
      }
      v = argv[++i];
      return true;
    };
    std::string_view v;
    double x = 0.0;
    if (a == "--help" || a == "-h") {
      o.help = true;
      return true;
    } else if (a == "--speed") {
      if (!value(v)) return false;
      if (!parse_number(v, 1, 4, x) || x != static_cast<int>(x)) {
        error = "--speed takes 1, 2, 3 or 4, not '" + std::string(v) + "'";
        return false;
      }
      o.speed = static_cast<int>(x);
    } else if (a == "--auto") {
      o.auto_given = true;
    } else if (a == "--lsb") {
      o.lsb = true;
    } else if (a == "--big") {
      o.big = true;
    } else if (a == "--stats") {
      o.stats = true;
    } else if (a == "--offset-range") {
      if (!value(v)) return false;
      if (!parse_number(v, 0.0, kMaxOffsetRangeHz, o.offset_range_hz)) {
        error = "--offset-range takes 0 to 300 Hz, not '" + std::string(v) + "'";
        return false;
      }
    } else if (a == "--tone-base") {
      if (!value(v)) return false;
      if (!parse_number(v, kMinToneBaseHz, kMaxToneBaseHz, x) || x != static_cast<int>(x)) {
        error = "--tone-base takes " + std::to_string(kMinToneBaseHz) + " to " + std::to_string(kMaxToneBaseHz) +
                " Hz, not '" + std::string(v) + "'";
        return false;
      }
      o.tone_base_hz = static_cast<int>(x);
    } else if (a == "--raw") {
      if (!value(v)) return false;
      if (!parse_number(v, kLowestRawRateHz, kHighestRawRateHz, x) || x != static_cast<int>(x)) {
        error = "--raw takes the sample rate of the headerless input, 1000 to 768000 Hz, not '" + std::string(v) + "'";
        return false;
      }
      o.raw_rate_hz = static_cast<uint32_t>(x);
    } else if (a.size() > 1 && a[0] == '-') {
      error = "decode does not know " + std::string(a);
      return false;
    } else if (have_path) {
      error = "decode reads one recording, not '" + o.path + "' and '" + std::string(a) + "'";
      return false;
    } else {
      o.path = a;
      have_path = true;
    }
  }
  if (o.speed != 0 && o.auto_given) {
    error = "--speed and --auto exclude each other";
    return false;
  }
  if (o.speed == 0 && (o.lsb || o.big)) {
    error = "--lsb and --big go with --speed; --auto finds the sideband and Big Text Mode itself";
    return false;
  }
  if (!have_path) {
    error = "decode needs a recording to read (a file, or - for standard input)";
    return false;
  }
  return true;
}

void print_stats(const receive::DecodedChar& c) {
  std::fprintf(stderr, "%9.2f s  '%c'  %-17s  offset %+6.2f Hz  column %7.2f ms  sure %5.1f %%\n", c.time_s,
               c.c >= 32 && c.c < 127 ? c.c : '#', c.setting.name().c_str(), c.offset_hz, c.column_ms,
               100.0 * c.confidence);
}

}  // namespace

std::string decode_help_text() {
  return "usage: mthell decode [--speed 1-4 [--lsb] [--big] | --auto] [--offset-range HZ]\n"
         "                     [--tone-base HZ] [--stats] [--raw HZ] FILE|-\n"
         "Reads MT Hell from a recording and prints its text, a line per transmission\n"
         "(more than 5 s without signal ends a line), as it decodes.\n"
         "  FILE              WAV, FLAC or any sound file libsndfile reads, its channels\n"
         "                    averaged; - for standard input; a FIFO or pipe as it arrives\n"
         "  --speed N         the sender's speed setting (with --lsb for LSB Mode, --big for\n"
         "                    Big Text Mode); without it the setting is found from the signal\n"
         "  --auto            find speed, sideband and Big Text Mode (the default)\n"
         "  --offset-range HZ how far from the tone grid the reply may lie, up to 300 (default 20)\n"
         "  --tone-base HZ    the sender's --tone-base, " + std::to_string(kMinToneBaseHz) + " to " +
         std::to_string(kMaxToneBaseHz) + " (default " + std::to_string(kGridBaseHz) + ")\n"
         "  --stats           per character on stderr: time, setting, tone offset, column time\n"
         "                    and how sure the decision was\n"
         "  --raw HZ          the input is headerless 16-bit little-endian mono at HZ\n"
         "Example: arecord -f S16_LE -r 48000 -c 1 -t raw | mthell decode --raw 48000 --speed 2 -\n";
}

int decode_main(int argc, const char* const* argv) {
  DecodeOptions o;
  std::string error;
  if (!parse(argc, argv, o, error)) {
    std::fprintf(stderr, "mthell: %s (try 'mthell decode --help')\n", error.c_str());
    return kUsageStatus;
  }
  if (o.help) {
    std::fputs(decode_help_text().c_str(), stdout);
    return 0;
  }
  // The recording at its own rate (the decoder converts it), carrying the
  // highest tone the search may find.
  audio::AudioFileReader input;
  audio::AudioFileReader::Request request;
  request.raw_rate_hz = o.raw_rate_hz;
  request.highest_tone_hz = receive::highest_tone_hz(o.tone_base_hz, o.offset_range_hz);
  if (!input.open(o.path, request, error)) {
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
  std::vector<int16_t> block(kBlockFrames);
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
  return 0;
}
