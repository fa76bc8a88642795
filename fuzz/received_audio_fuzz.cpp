// Recordings handed to `monitor`: the fuzz bytes are a file for the audio
// file reader (any format libsndfile takes, at any rate and channel count),
// whose audio then runs through the receive tape at every setting's column
// lattice. Properties: opening fails with one line or succeeds; the reader
// gives no more than the file's frames promise at the tape's rate; the tape's
// cells stay its own (a blank, a half block or text on a grid of the size it
// was given).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_rig.h"
#include "platform/audio/audio_file_reader.h"
#include "receive/tape/tape.h"

namespace {

// A second of audio at the tape's rate, at most, per input.
constexpr size_t kMaxSamples = receive::kTapeRateHz;

// The scratch file of this process; plain storage, so it outlives the exit
// handler that removes the file.
const char* path() {
  static char p[64] = "";
  if (!p[0]) std::snprintf(p, sizeof p, "/tmp/mthell-audio-fuzz-%d.bin", static_cast<int>(::getpid()));
  return p;
}

void remove_file() { std::remove(path()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (std::atexit(remove_file), true);
  (void)registered;
  std::FILE* f = std::fopen(path(), "wb");
  fuzz::require(f != nullptr, "a scratch file under /tmp");
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);

  audio::AudioFileReader reader;
  std::string error;
  audio::AudioFileReader::Request request;
  request.rate_hz = receive::kTapeRateHz;
  request.highest_tone_hz = receive::highest_tone_hz();
  if (!reader.open(path(), request, error)) {
    fuzz::require(error.rfind("cannot read ", 0) == 0 && error.find('\n') == std::string::npos,
                  "a refusal is one line naming the file");
    return 0;
  }
  receive::RxSetting s;
  s.speed = size % 4 + 1;
  s.lsb = (size / 4) % 2 == 1;
  s.big = (size / 8) % 2 == 1;
  receive::Tape tape(s);
  tape.fit(40, 13, platform::TerminalStyle{});
  std::vector<int16_t> block(333);
  size_t total = 0;
  while (total < kMaxSamples) {
    const size_t n = reader.read(block.data(), block.size());
    if (n == 0) break;
    tape.write({block.data(), n});
    total += n;
  }
  fuzz::require(reader.frames() < 0 || total <= static_cast<size_t>(reader.frames()) * receive::kTapeRateHz /
                                                         std::max<uint32_t>(reader.file_rate_hz(), 1) + 64,
                "no more audio than the file's frames at the tape's rate");
  const platform::CellGrid& g = tape.cells();
  fuzz::require(g.cols() == 40 && g.rows() == 13, "the grid of the size given");
  for (int r = 1; r < g.rows() - 1; ++r)
    for (int c = 0; c < g.cols(); ++c) {
      const char32_t ch = g.at(c, r).ch;
      fuzz::require(ch == U' ' || ch == U'\u2580', "a strip cell is a blank or a half block");
    }
  return 0;
}
