// The decoder under the tape: what the tape is given, read in the tape's own
// setting, on the text line below it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "receive/tape/decoder_sink.h"
#include "receive/tape/tape.h"
#include "support/cw_audio.h"
#include "support/radio_path.h"

namespace {

std::string text_row(const receive::Tape& tape) {
  std::string s;
  const int row = tape.page().text_row();
  for (int c = 0; c < tape.cells().cols(); ++c) {
    const char32_t ch = tape.cells().at(c, row).ch;
    s += ch < 0x80 ? static_cast<char>(ch) : '?';
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  return s;
}

// A text as the tape's input hears it ("CQ DE DL1ABC" at speed setting 2 unless told).
std::vector<int16_t> reply(double offset_hz, double snr_db = INFINITY, const std::string& text = "CQ DE DL1ABC",
                           int speed = 2) {
  test_support::RadioPath path;
  path.offset_hz = offset_hz;
  path.snr_db = snr_db;
  path.rate_hz = receive::kTapeRateHz;
  return test_support::through_radio(test_support::render_send(text, speed, false, false), path);
}

// An 80x30 tape, laid out before its decoder is attached.
struct FittedTape {
  explicit FittedTape(const receive::RxSetting& setting) : tape(setting) { tape.fit(80, 30, platform::TerminalStyle{}); }
  receive::Tape tape;
};

// The tape and its decoder, given the audio in pieces of `piece` samples.
struct TapeRun : FittedTape {
  explicit TapeRun(const receive::RxSetting& setting) : FittedTape(setting), sink(tape) {}
  void read(const std::vector<int16_t>& audio, size_t piece) {
    for (size_t at = 0; at < audio.size(); at += piece)
      sink.write(std::span<const int16_t>(audio).subspan(at, std::min(piece, audio.size() - at)));
    sink.finish();
  }
  receive::DecoderSink sink;
};

TEST(DecoderSink, TheTapesTextLineShowsWhatIsRead) {
  receive::RxSetting setting;
  setting.speed = 2;
  TapeRun run(setting);
  run.read(reply(2.0, 15.0), receive::kTapeRateHz / 10);
  EXPECT_EQ(run.sink.shown(), "CQ DE DL1ABC");
  ASSERT_GE(run.tape.page().text_row(), 0);
  EXPECT_EQ(text_row(run.tape), "CQ DE DL1ABC");
}

// A band tuned far off the grid (as Home puts it on a reply in the middle of
// the passband, or at its edges) is read where it is.
TEST(DecoderSink, ReadsWhereverTheBandIsTuned) {
  for (const double offset_hz : {600.4, -310.7, 1200.0}) {
    receive::RxSetting setting;
    setting.speed = 2;
    setting.offset_hz = offset_hz;
    TapeRun run(setting);
    const auto audio = reply(offset_hz);
    run.read(audio, audio.size());
    EXPECT_EQ(run.sink.shown(), "CQ DE DL1ABC") << offset_hz;
  }
}

// A tape set to another speed reads nothing like it.
TEST(DecoderSink, ReadsInTheTapesSetting) {
  receive::RxSetting setting;
  setting.speed = 3;
  TapeRun run(setting);
  const auto audio = reply(0.0);
  run.read(audio, audio.size());
  EXPECT_NE(run.sink.shown(), "CQ DE DL1ABC");
}

// The operator turns the tape to another speed right after a reply: the
// reading in the new setting is a line of its own, not the end of the last.
TEST(DecoderSink, ANewSettingReadsALineOfItsOwn) {
  receive::RxSetting setting;
  setting.speed = 2;
  TapeRun run(setting);
  const auto first = reply(0.0);
  run.sink.write(first);
  setting.speed = 3;
  run.tape.set_setting(setting);
  run.read(reply(0.0, INFINITY, "DE G4ABC", 3), receive::kTapeRateHz / 10);
  EXPECT_EQ(run.sink.shown(), "DE G4ABC");
}

}  // namespace

namespace {

// Our identification after an over, on the tape's text row: the over read in
// the tape's setting, then the identification on its own line, marked as CW.
TEST(DecoderSink, TheIdentificationShowsMarkedAsCw) {
  test_support::OverAndId o;
  o.text = "CQ DE G4ABC K";
  test_support::RadioPath path;
  path.snr_db = 15.0;
  path.rate_hz = receive::kTapeRateHz;
  const auto audio = test_support::through_radio(test_support::render_over_and_id(o), path);
  receive::RxSetting setting;
  setting.speed = 2;
  TapeRun run(setting);
  run.read(audio, receive::kTapeRateHz / 10);
  EXPECT_EQ(run.sink.shown(), "[CW] DE G4ABC");
  EXPECT_EQ(text_row(run.tape), "[CW] DE G4ABC");
}

}  // namespace
