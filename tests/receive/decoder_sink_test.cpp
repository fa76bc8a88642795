// The decoder under the tape: what the tape is given, read in the tape's own
// setting, on the text line below it.
#include <gtest/gtest.h>

#include <string>

#include "receive/decoder_sink.h"
#include "receive/tape.h"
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

TEST(DecoderSink, TheTapesTextLineShowsWhatIsRead) {
  test_support::RadioPath path;
  path.offset_hz = 2.0;
  path.snr_db = 15.0;
  path.rate_hz = receive::kTapeRateHz;
  const auto audio = test_support::through_radio(test_support::render_send("CQ DE DL1ABC", 2, false, false), path);
  receive::RxSetting setting;
  setting.speed = 2;
  receive::Tape tape(setting);
  tape.fit(80, 30, platform::TerminalStyle{});
  receive::DecoderSink sink(tape);
  const size_t piece = receive::kTapeRateHz / 10;
  for (size_t at = 0; at < audio.size(); at += piece)
    sink.write(std::span<const int16_t>(audio).subspan(at, std::min(piece, audio.size() - at)));
  sink.finish();
  EXPECT_EQ(sink.shown(), "CQ DE DL1ABC");
  ASSERT_GE(tape.page().text_row(), 0);
  EXPECT_EQ(text_row(tape), "CQ DE DL1ABC");
}

// A band tuned far off the grid (as Home puts it on a reply in the middle of
// the passband, or at its edges) is read where it is.
TEST(DecoderSink, ReadsWhereverTheBandIsTuned) {
  for (const double offset_hz : {600.4, -310.7, 1200.0}) {
    test_support::RadioPath path;
    path.offset_hz = offset_hz;
    path.rate_hz = receive::kTapeRateHz;
    const auto audio = test_support::through_radio(test_support::render_send("CQ DE DL1ABC", 2, false, false), path);
    receive::RxSetting setting;
    setting.speed = 2;
    setting.offset_hz = offset_hz;
    receive::Tape tape(setting);
    tape.fit(80, 30, platform::TerminalStyle{});
    receive::DecoderSink sink(tape);
    sink.write(audio);
    sink.finish();
    EXPECT_EQ(sink.shown(), "CQ DE DL1ABC") << offset_hz;
  }
}

// A tape set to another speed reads nothing like it.
TEST(DecoderSink, ReadsInTheTapesSetting) {
  test_support::RadioPath path;
  path.rate_hz = receive::kTapeRateHz;
  const auto audio = test_support::through_radio(test_support::render_send("CQ DE DL1ABC", 2, false, false), path);
  receive::RxSetting setting;
  setting.speed = 3;
  receive::Tape tape(setting);
  tape.fit(80, 30, platform::TerminalStyle{});
  receive::DecoderSink sink(tape);
  sink.write(audio);
  sink.finish();
  EXPECT_NE(sink.shown(), "CQ DE DL1ABC");
}

}  // namespace
