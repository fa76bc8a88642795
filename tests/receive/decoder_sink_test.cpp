// The decoder under the tape: what the tape is given, read in the tape's own
// setting, on the text line below it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

#include "receive/tape/decoder_sink.h"
#include "receive/tape/tape.h"
#include "platform/keyboard.h"
#include "receive/tape/rx_keys.h"
#include "state/tone_base.h"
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
  // The line headed by when it began, its setting and offset.
  const std::string row = text_row(run.tape);
  EXPECT_TRUE(row.ends_with("S2 USB +2.0 Hz  CQ DE DL1ABC")) << row;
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

using receive::LineTime;
using receive::Tape;

// Two stations one after the other, 6 s apart: speed 2 on the grid, then
// speed 3 LSB 4 Hz up, each through the radio path at the tape's rate.
std::vector<int16_t> two_stations() {
  test_support::RadioPath path;
  path.rate_hz = receive::kTapeRateHz;
  path.snr_db = 20.0;
  std::vector<int16_t> audio = test_support::through_radio(test_support::render_send("CQ DE DL1ABC", 2, false, false), path);
  audio.insert(audio.end(), 4 * receive::kTapeRateHz, 0);
  path.offset_hz = 4.0;
  path.seed = 2;
  const auto second = test_support::through_radio(test_support::render_send("G4ABC DE PA3X", 3, true, false), path);
  audio.insert(audio.end(), second.begin(), second.end());
  return audio;
}

struct FoundRun {
  explicit FoundRun(const receive::RxSetting& setting = {}, Tape::Choice choice = Tape::Choice::kFound)
      : tape(setting, choice), sink(tape) {
    tape.fit(100, 45, platform::TerminalStyle{});
    sink.set_line_time(LineTime::kIntoRecording);
    // Written faster than the air: nothing is given up.
    sink.set_waits_for_reading(true);
  }
  void read(const std::vector<int16_t>& audio) {
    for (size_t at = 0; at < audio.size(); at += receive::kTapeRateHz / 5)
      sink.write(std::span<const int16_t>(audio).subspan(at, std::min<size_t>(receive::kTapeRateHz / 5, audio.size() - at)));
    sink.finish();
  }
  Tape tape;
  receive::DecoderSink sink;
};

// Found per transmission: each station's text on a line of its own, headed
// by when it began, in its own setting and at its own offset; the tape
// follows the newest.
TEST(DecoderSinkFound, EachTransmissionIsReadInItsOwnSettingOnALineOfItsOwn) {
  FoundRun run;
  run.read(two_stations());
  const std::deque<receive::RxLine> lines = run.sink.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "CQ DE DL1ABC");
  EXPECT_EQ(lines[0].setting.name(), "speed 2 USB");
  EXPECT_NEAR(lines[0].setting.offset_hz, 0.0, 1.0);
  // The first glyph's first column after a second of lead and its leading gap.
  EXPECT_NEAR(lines[0].start_s, 1.0, 0.5);
  EXPECT_EQ(lines[1].text, "G4ABC DE PA3X");
  EXPECT_EQ(lines[1].setting.name(), "speed 3 LSB");
  EXPECT_NEAR(lines[1].setting.offset_hz, 4.0, 1.0);
  EXPECT_GT(lines[1].start_s, lines[0].start_s + 10.0);
  for (const receive::RxLine& l : lines) EXPECT_TRUE(l.ended);
  // The tape shows what it found last.
  EXPECT_EQ(run.tape.setting().speed, 3);
  EXPECT_TRUE(run.tape.setting().lsb);
  EXPECT_NEAR(run.tape.setting().offset_hz, 4.0, 1.0);
  EXPECT_FALSE(run.tape.locked());
}

// Locked, the reading looks for that setting alone: the other station's
// transmission reads as nothing like its text.
TEST(DecoderSinkFound, ALockedSettingIsTheOnlyOneRead) {
  receive::RxSetting s;
  s.speed = 2;
  FoundRun run(s, Tape::Choice::kLocked);
  run.read(two_stations());
  const std::deque<receive::RxLine> lines = run.sink.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].text, "CQ DE DL1ABC");
  for (const receive::RxLine& l : lines) {
    EXPECT_EQ(l.setting.speed, 2);
    EXPECT_EQ(l.text.find("PA3X"), std::string::npos) << l.text;
  }
  EXPECT_EQ(run.tape.setting().speed, 2);
}

// The keys: a setting key locks from what is shown, Ctrl-R finds it again.
TEST(DecoderSinkFound, KeysLockTheSettingAndCtrlRFindsItAgain) {
  namespace key = platform::key;
  receive::Tape tape({}, Tape::Choice::kFound);
  tape.fit(80, 25, platform::TerminalStyle{});
  const auto top = [&] {
    std::string s;
    for (int c = 0; c < tape.cells().cols(); ++c) s += static_cast<char>(tape.cells().at(c, 0).ch);
    return s;
  };
  receive::RxSetting found{3, true, false};
  found.offset_hz = 4.0;
  tape.follow(found);
  EXPECT_EQ(tape.setting().speed, 3);
  EXPECT_NE(top().find("Speed 3 LSB Normal +4.0 Hz  auto"), std::string::npos) << top();
  // What the reading looks for: found per transmission, on the band as tuned (the grid).
  EXPECT_EQ(tape.wanted().offset_hz, 0.0);
  ASSERT_TRUE(tape.handle_key(key::kRight));
  EXPECT_TRUE(tape.locked());
  EXPECT_EQ(tape.setting().speed, 4);
  EXPECT_TRUE(tape.setting().lsb);
  EXPECT_EQ(tape.wanted().offset_hz, 4.0);
  EXPECT_NE(top().find("Speed 4 LSB Normal +4.0 Hz  locked"), std::string::npos) << top();
  // Locked, nothing found moves it.
  tape.follow(receive::RxSetting{1, false, false});
  EXPECT_EQ(tape.setting().speed, 4);
  ASSERT_TRUE(tape.handle_key(receive::rx_key_code(receive::RxAction::kAutomatic)));
  EXPECT_FALSE(tape.locked());
  tape.follow(receive::RxSetting{1, false, true});
  EXPECT_EQ(tape.setting().speed, 1);
  EXPECT_TRUE(tape.setting().big);
}

// The grid the tape and its reading look at lies on the receive tone base.
TEST(DecoderSinkFound, ReadsOnTheReceiveToneBase) {
  const int was = tone_base_hz;
  tone_base_hz = 1500;
  test_support::RadioPath path;
  path.rate_hz = receive::kTapeRateHz;
  const auto audio = test_support::through_radio(test_support::render_send("QRZ DE G4ABC", 2, false, false), path);
  tone_base_hz = was;
  receive::RxSetting s;
  s.tone_base_hz = 1500;
  FoundRun run(s);
  run.read(audio);
  ASSERT_FALSE(run.sink.lines().empty());
  EXPECT_EQ(run.sink.shown(), "QRZ DE G4ABC");
  EXPECT_NEAR(run.sink.lines().back().setting.offset_hz, 0.0, 1.0);
  EXPECT_NEAR(run.tape.setting().lowest_hz(), s.lowest_hz(), 1.0);
  // On the default grid, 600 Hz below, the reading finds nothing there.
  FoundRun off;
  off.read(audio);
  EXPECT_TRUE(off.sink.lines().empty()) << off.sink.shown();
}

std::string file_text(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return "";
  std::string s;
  for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
  std::fclose(f);
  return s;
}

// The log: every line once it has ended, with when it began, its setting
// and offset; a log that cannot be written is said once and the reading goes on.
TEST(DecoderSinkFound, TheLogHasEveryLineAndAFailureIsSaidOnce) {
  // Of this process alone: the machine's other test runs use the same directory.
  const std::string path = testing::TempDir() + "rx_log_test-" + std::to_string(::getpid()) + ".txt";
  std::remove(path.c_str());
  std::FILE* log = std::fopen(path.c_str(), "a");
  ASSERT_NE(log, nullptr);
  {
    FoundRun run;
    run.sink.set_log(log, path);
    run.read(two_stations());
    EXPECT_EQ(run.sink.log_error(), "");
  }
  std::fclose(log);
  const std::string text = file_text(path);
  EXPECT_TRUE(std::regex_match(text, std::regex("\\+0:00:01\\.[0-9]  speed 2 USB  \\+0\\.0 Hz  CQ DE DL1ABC\n"
                                                "\\+0:00:1[4-6]\\.[0-9]  speed 3 LSB  \\+[34]\\.[0-9] Hz  G4ABC DE PA3X\n")))
      << text;
  std::remove(path.c_str());

  std::FILE* full = std::fopen("/dev/full", "a");
  if (!full) GTEST_SKIP() << "no /dev/full";
  FoundRun run;
  run.sink.set_log(full, "the log");
  run.read(two_stations());
  EXPECT_EQ(run.sink.log_error(), "cannot write the log: No space left on device");
  EXPECT_EQ(run.sink.lines().size(), 2u);
  std::fclose(full);
}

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
  const std::string row = text_row(run.tape);
  EXPECT_TRUE(row.ends_with(" CW  [CW] DE G4ABC")) << row;
}

}  // namespace
