// Hours of a listening station in program time, as fast as the CPU allows:
// the tape and its decoder fed as a live input feeds them (10 ms at a time,
// the reading keeping up as it does with the air), with long silences of
// every kind between replies at changing speeds. Every reply reads right,
// at 30 minutes as at two hours, and no buffer between the input and the
// reading grows with time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "receive/tape/decoder_sink.h"
#include "receive/tape/tape.h"
#include "support/radio_path.h"

namespace {

using receive::DecoderSink;
using receive::kTapeRateHz;

enum class Quiet { kZeros, kFaintNoise, kDither, kOffsetByOne };

const char* quiet_name(Quiet q) {
  switch (q) {
    case Quiet::kZeros: return "exact_zeros";
    case Quiet::kFaintNoise: return "faint_noise";
    case Quiet::kDither: return "dither";
    case Quiet::kOffsetByOne: return "offset_by_one";
  }
  return "";
}

// The band with nothing on it, in each of the forms a silent input takes.
class QuietBand {
 public:
  explicit QuietBand(uint32_t seed) : rng_(seed) {}
  std::vector<int16_t> take(Quiet q, size_t n) {
    std::vector<int16_t> out(n, 0);
    std::normal_distribution<double> faint(0.0, 3.0);
    std::uniform_int_distribution<int> dither(-1, 1);
    for (int16_t& v : out) {
      switch (q) {
        case Quiet::kZeros: break;
        case Quiet::kFaintNoise: v = static_cast<int16_t>(std::lround(faint(rng_))); break;
        case Quiet::kDither: v = static_cast<int16_t>(dither(rng_)); break;
        case Quiet::kOffsetByOne: v = -1; break;
      }
    }
    return out;
  }

 private:
  std::mt19937 rng_;
};

// The tape and its decoder, fed as a live input feeds them.
struct Station {
  Station() : tape(receive::RxSetting{}), sink(tape) { tape.fit(100, 19, platform::TerminalStyle{}); }

  void hear(const std::vector<int16_t>& audio) {
    for (size_t at = 0; at < audio.size(); at += kPiece) {
      const std::span<const int16_t> piece(audio.data() + at, std::min(kPiece, audio.size() - at));
      tape.write(piece);
      sink.write(piece);
      // The reading keeps up with the air.
      if ((heard_ += piece.size()) % kTapeRateHz < kPiece) settle();
    }
  }
  void settle() {
    most_backlog = std::max(most_backlog, sink.figures().backlog_samples);
    sink.wait_until_read();
    const DecoderSink::Figures f = sink.figures();
    most_held_s = std::max(most_held_s, f.held_seconds);
    most_line = std::max(most_line, f.line_bytes);
  }
  double minutes() const { return static_cast<double>(heard_) / kTapeRateHz / 60.0; }

  static constexpr size_t kPiece = kTapeRateHz / 100;
  receive::Tape tape;
  DecoderSink sink;
  size_t most_backlog = 0;
  double most_held_s = 0.0;
  size_t most_line = 0;

 private:
  uint64_t heard_ = 0;
};

void expect_bounded(const Station& st) {
  EXPECT_LE(st.most_backlog, 2 * kTapeRateHz);
  // The decoder's own history while it listens, one transmission's first
  // seconds while it finds the lattice, the glyphs ahead while it reads:
  // never so much that the sink would start it again.
  EXPECT_LT(st.most_held_s, DecoderSink::kMostHeldSeconds);
  EXPECT_LE(st.most_line, DecoderSink::kLineKept);
  EXPECT_EQ(st.sink.figures().fresh_starts, 0);
  EXPECT_FALSE(st.sink.figures().stopped);
}

struct Reply {
  std::string text;
  int speed;
  bool big;
  double snr_db;   // INFINITY: our own signal on a loop-back
  double offset_hz;
};

// Renders each reply once.
const std::vector<int16_t>& heard(const Reply& r) {
  static std::map<std::tuple<std::string, int, bool, double, double>, std::vector<int16_t>> made;
  auto& audio = made[{r.text, r.speed, r.big, r.snr_db, r.offset_hz}];
  if (audio.empty()) {
    test_support::RadioPath path;
    path.offset_hz = r.offset_hz;
    path.snr_db = r.snr_db;
    path.ssb_filter = std::isfinite(r.snr_db);
    path.rate_hz = kTapeRateHz;
    audio = test_support::through_radio(test_support::render_send(r.text, r.speed, false, r.big), path);
  }
  return audio;
}

// Two hours and ten minutes: a reply every two to six minutes, at the next
// speed (in Normal and Big Text Mode), some on a loop-back and some through
// an SSB path in noise, the tape turned to each before it comes; between
// them the band is silent in each of its forms in turn.
TEST(ReceiveHours, EveryReplyReadsRightAfterHours) {
  const std::vector<Reply> replies = {
      {"CQ CQ DE G4ABC G4ABC K", 1, false, INFINITY, 0.0},
      {"G4ABC DE DL1XYZ UR 599 BK", 2, false, 15.0, 3.0},
      {"RIG 100 W DIPOLE 73", 3, false, INFINITY, 0.0},
      {"QRL? DE G4ABC", 4, false, 15.0, -2.0},
      {"TNX QSO 73 SK", 1, true, 15.0, 1.5},
      {"NAME IS JO", 2, true, INFINITY, 0.0},
  };
  const Quiet quiets[] = {Quiet::kZeros, Quiet::kFaintNoise, Quiet::kDither, Quiet::kOffsetByOne};
  Station st;
  QuietBand band(11);
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> gap_s(120, 360);
  std::vector<std::string> wrong;
  double last_right_min = 0.0;
  for (size_t i = 0; st.minutes() < 130.0; ++i) {
    const Reply& r = replies[i % replies.size()];
    st.hear(band.take(quiets[i % std::size(quiets)], static_cast<size_t>(gap_s(rng)) * kTapeRateHz));
    receive::RxSetting setting;
    setting.speed = r.speed;
    setting.big = r.big;
    st.tape.set_setting(setting);
    const double at_min = st.minutes();
    st.hear(heard(r));
    // The slowest settings decide their last glyphs with the silence after them in view.
    st.hear(band.take(quiets[i % std::size(quiets)], 60 * kTapeRateHz));
    st.settle();
    if (st.sink.shown() == r.text) {
      last_right_min = at_min;
    } else {
      wrong.push_back(std::to_string(static_cast<int>(at_min)) + " min, speed " + std::to_string(r.speed) +
                      (r.big ? " Big" : "") + ": '" + st.sink.shown() + "' for '" + r.text + "'");
    }
  }
  for (const std::string& w : wrong) ADD_FAILURE() << w;
  EXPECT_GT(last_right_min, 120.0) << "no reply read right after two hours";
  expect_bounded(st);
}

class SilentBand : public ::testing::TestWithParam<Quiet> {};

// Four hours of an empty band, in each form a silent input takes: nothing is
// read, and no buffer grows.
TEST_P(SilentBand, HoldsItsMemoryForHours) {
  Station st;
  QuietBand band(3);
  for (int minute = 0; minute < 4 * 60; ++minute) st.hear(band.take(GetParam(), 60 * kTapeRateHz));
  st.settle();
  EXPECT_EQ(st.sink.shown(), "");
  expect_bounded(st);
}

INSTANTIATE_TEST_SUITE_P(EveryForm, SilentBand,
                         ::testing::Values(Quiet::kZeros, Quiet::kFaintNoise, Quiet::kDither, Quiet::kOffsetByOne),
                         [](const ::testing::TestParamInfo<Quiet>& case_info) { return std::string(quiet_name(case_info.param)); });

}  // namespace
