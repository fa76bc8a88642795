// The operator's station in scripted runs of the real program, checked at the
// tone level in the register capture: the call sign's order, the macros and
// their tags, the abort key during a character, the tune-up and the CW
// identification (and the rig let go after its tail), the level keys in the
// recording, and the tone base; and the status row's text.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/status_line.h"
#include "audio/audio_test_util.h"
#include "fm/fm_driver.h"
#include "ptt/rigctld.h"
#include "ptt/test_card.h"
#include "support/run_program.h"
#include "support/vgm_reader.h"

namespace {

using test_support::KeyedTone;
using test_support::RunResult;
using test_support::write_file;

constexpr const char* kAbort = "<0x2D18>";  // Ctrl-X

struct Tone {
  int ch, code;        // channel, block x 1024 + F-number
  long on_ms, off_ms;  // from the first key-on of the list
  bool operator==(const Tone&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Tone& t) {
  return os << "ch" << t.ch << " " << t.code << " " << t.on_ms << "-" << t.off_ms;
}

std::vector<KeyedTone> capture_tones(const std::filesystem::path& vgm) {
  return test_support::keyed_tones(test_support::read_vgm_writes(test_support::read_file(vgm)));
}

// The tones of [first, last) with times from the first key-on.
std::vector<Tone> pattern(const std::vector<KeyedTone>& t, size_t first, size_t last) {
  std::vector<Tone> out;
  if (first >= last) return out;
  const double t0 = t[first].on_ms;
  for (size_t i = first; i < last; ++i)
    out.push_back({t[i].ch, t[i].block * 1024 + t[i].fnum, std::lround(t[i].on_ms - t0), std::lround(t[i].off_ms - t0)});
  return out;
}

int code_of(int freq) { return fm_get_block_fnum(freq); }

class StationRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test_support::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  // The console with a key script, every register write captured.
  RunResult console(const std::string& keys, std::vector<std::string> args = {}) {
    args.insert(args.end(), {"--capture", (dir / "console.vgm").string()});
    RunResult r = test_support::run_mthell(dir, args, &keys);
    tones = capture_tones(dir / "console.vgm");
    return r;
  }
  // What `send` makes of a text: the sender's tones, from its first key-on.
  std::vector<Tone> sent(const std::string& text, std::vector<std::string> args = {}) {
    args.insert(args.begin(), "send");
    args.insert(args.end(), {"--no-device", "--capture", (dir / "send.vgm").string(), "--", text});
    const RunResult r = test_support::run_mthell(dir, args);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto t = capture_tones(dir / "send.vgm");
    return pattern(t, 0, t.size());
  }

  std::filesystem::path dir;
  std::vector<KeyedTone> tones;
};

// --- The call sign ---------------------------------------------------------

struct CallCase {
  const char* name;
  const char* file;           // CALLSIGN.TXT, or nullptr for none
  const char* settings_call;  // call = ... in the settings file, or nullptr
  const char* run_call;       // --call, or nullptr
  const char* prompt;         // typed at the prompt, or ""
  const char* expected;       // the call sign CQ sends
  const char* file_after;     // CALLSIGN.TXT afterwards, nullptr for none
};
void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }

class CallSignOrder : public StationRun, public ::testing::WithParamInterface<CallCase> {};

TEST_P(CallSignOrder, CqSendsTheCallSignThatComesFirst) {
  const CallCase& c = GetParam();
  if (c.file) write_file(dir / "CALLSIGN.TXT", c.file);
  std::vector<std::string> args = {"--config", (dir / "s.conf").string()};
  write_file(dir / "s.conf", c.settings_call ? std::string("call = \"") + c.settings_call + "\"\n" : "");
  if (c.run_call) args.insert(args.end(), {"--call", c.run_call});
  const RunResult r = console(std::string(c.prompt) + "<F2>", args);
  ASSERT_EQ(r.status, 1) << r.err;
  std::string cq = "CQ CQ CQ CQ CQ CQ CQ de ";
  for (int i = 0; i < 5; ++i) cq += std::string(i ? " " : "") + c.expected;
  EXPECT_EQ(pattern(tones, 0, tones.size()), sent(cq));
  if (c.file_after) {
    EXPECT_EQ(test_support::read_file(dir / "CALLSIGN.TXT"), c.file_after);
  } else {
    EXPECT_FALSE(std::filesystem::exists(dir / "CALLSIGN.TXT"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, CallSignOrder,
    ::testing::Values(CallCase{"file_first", "G4AAA\n", "G4BBB", nullptr, "", "G4AAA", "G4AAA\n"},
                      CallCase{"settings_without_file", nullptr, "g4bbb", nullptr, "", "G4BBB", nullptr},
                      // A file that gives none (X) lets the settings' call in too.
                      CallCase{"settings_after_x", "X\n", "G4BBB", nullptr, "", "G4BBB", "X\n"},
                      CallCase{"run_call_over_both", "G4AAA\n", "G4BBB", "g4ccc", "", "G4CCC", "G4AAA\n"},
                      CallCase{"prompt_last", nullptr, nullptr, nullptr, "g4ddd<Enter>", "G4DDD", "G4DDD\n"}),
    [](const ::testing::TestParamInfo<CallCase>& row) { return row.param.name; });

TEST_F(StationRun, BadRunCallIsAUsageError) {
  const auto r = test_support::run_mthell(dir, {"--call", "G4-ABC", "--keys", "-"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--call takes a call sign of letters, digits and '/'"), std::string::npos) << r.err;
}

// --- The setting the console starts with --------------------------------

struct StartCase {
  const char* name;
  std::vector<std::string> args;  // the console's options
  const char* settings;           // the settings file's text
  std::vector<std::string> send;  // send's options for the same setting
  const char* speed_line;         // what the help screen shows
  const char* sideband;
  const char* text_mode;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartSetting : public StationRun, public ::testing::WithParamInterface<StartCase> {};

// The help screen shows the setting as F4, F9 and F7 would have set it, and
// the first character goes out exactly as send sends it at that setting.
TEST_P(StartSetting, ShownAndSentAsTheKeysWouldSetIt) {
  const StartCase& c = GetParam();
  write_file(dir / "s.conf", c.settings);
  std::vector<std::string> args = {"--config", (dir / "s.conf").string(), "--call", "G4ABC", "--no-device"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const RunResult r = console("<snap>E", args);
  ASSERT_EQ(r.status, 1) << r.err;
  ASSERT_FALSE(r.screens.empty());
  std::string screen;
  for (const std::string& row : r.screens[0].text) screen += row + "\n";
  EXPECT_NE(screen.find(c.speed_line), std::string::npos) << screen;
  EXPECT_NE(screen.find(c.sideband), std::string::npos) << screen;
  EXPECT_NE(screen.find(c.text_mode), std::string::npos) << screen;
  EXPECT_EQ(pattern(tones, 0, tones.size()), sent("E", c.send));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, StartSetting,
    ::testing::Values(
        StartCase{"none_given", {}, "", {}, "Current Speed Setting =  1", "USB Mode", "Normal Text Mode"},
        StartCase{"command_line", {"--speed", "3", "--lsb", "--big"}, "", {"--speed", "3", "--lsb", "--big"},
                  "Current Speed Setting =  3", "LSB Mode", "Big Text Mode"},
        StartCase{"joined", {"--speed=4"}, "", {"--speed", "4"}, "Current Speed Setting =  4", "USB Mode",
                  "Normal Text Mode"},
        StartCase{"settings_file", {}, "speed = 2\nlsb = true\n", {"--speed", "2", "--lsb"},
                  "Current Speed Setting =  2", "LSB Mode", "Normal Text Mode"},
        StartCase{"command_line_over_file", {"--speed", "4"}, "speed = 2\nbig = true\n", {"--speed", "4", "--big"},
                  "Current Speed Setting =  4", "USB Mode", "Big Text Mode"}),
    [](const ::testing::TestParamInfo<StartCase>& case_info) { return case_info.param.name; });

// F4 steps on from the setting given, and wraps past 4 as from 1.
TEST_F(StationRun, F4StepsOnFromTheStartSetting) {
  const RunResult r = console("<F4><snap>E", {"--call", "G4ABC", "--no-device", "--speed", "4", "--big"});
  ASSERT_EQ(r.status, 1) << r.err;
  ASSERT_FALSE(r.screens.empty());
  EXPECT_NE(r.screens[0].row(16).find("Current Speed Setting =  1"), std::string::npos) << r.screens[0].row(16);
  EXPECT_EQ(pattern(tones, 0, tones.size()), sent("E", {"--speed", "1", "--big"}));
}

// --- Macros ----------------------------------------------------------------

TEST_F(StationRun, MacroTagsAndTheCwIdAfterTheText) {
  write_file(dir / "CALLSIGN.TXT", "G4ABC\n");
  write_file(dir / "m.txt", "RST 599\r\n");
  write_file(dir / "s.conf",
             "macro-s-f1 = \"<CALL> DE <MYCALL> <FOO> <FILE:m.txt><CWID>K\"\n"
             "macro-f11 = \"<FOO>\"\n");
  // The other station's call at row 24, then the macro.
  const RunResult r = console("<Tab>dl1/xyz<Enter><S-F1>", {"--config", (dir / "s.conf").string()});
  ASSERT_EQ(r.status, 1) << r.err;
  // The unknown tag is named once, for both macros.
  EXPECT_EQ(r.err, "mthell: macro F11: unknown tag <FOO> is sent as it stands\n");
  // The CW identification: channel 0 at 900 Hz, which no upper-case glyph sounds.
  size_t first_cw = tones.size(), last_cw = 0;
  for (size_t i = 0; i < tones.size(); ++i)
    if (tones[i].block * 1024 + tones[i].fnum == code_of(900)) {
      first_cw = std::min(first_cw, i);
      last_cw = i + 1;
    }
  ASSERT_LT(first_cw, tones.size());
  // The text before it, the file's line end and all, then K after it.
  EXPECT_EQ(pattern(tones, 0, first_cw), sent("DL1/XYZ DE G4ABC <FOO> RST 599\n"));
  EXPECT_EQ(pattern(tones, last_cw, tones.size()), sent("K"));
  EXPECT_EQ(last_cw - first_cw, 22u);  // DE G4ABC: 3 1 3 5 2 4 4 elements
  EXPECT_GE(tones[first_cw].on_ms, tones[first_cw - 1].off_ms);
}

TEST_F(StationRun, MacroTimeAndDate) {
  write_file(dir / "CALLSIGN.TXT", "G4ABC\n");
  auto stamp = [] {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%H%M %Y-%m-%d", &tm);
    return std::string(buf);
  };
  const std::string before = stamp();
  const RunResult r = console("<F12>", {"--macro-f12", "<UTC> <DATE>"});
  const std::string after = stamp();
  ASSERT_EQ(r.status, 1) << r.err;
  const auto got = pattern(tones, 0, tones.size());
  EXPECT_TRUE(got == sent(before) || got == sent(after)) << before << " / " << after;
}

TEST_F(StationRun, MacroTextKeepsTheTypingLimit) {
  write_file(dir / "CALLSIGN.TXT", "G4ABC\n");
  const RunResult r = console("<F1><snap><F6>", {"--macro-f1", std::string(400, 'I')});
  ASSERT_EQ(r.status, 1) << r.err;
  ASSERT_GE(r.screens.size(), 1u);
  // 319 went in (the snap is taken in the same key phase, before the first is sent).
  size_t n = 0;
  for (int row = 20; row <= 23; ++row)
    for (char ch : r.screens[0].row(row)) n += ch == 'I';
  EXPECT_EQ(n, 319u);
}

// --- Abort -----------------------------------------------------------------

struct AbortCase {
  const char* name;
  const char* keys;   // the abort key follows them
  long abort_ms;      // program time of the abort key
  long column_ms;     // the column (or element) time under way
};
void PrintTo(const AbortCase& c, std::ostream* os) { *os << c.name; }

class AbortKey : public StationRun, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(AbortKey, EveryToneOffWithinAColumnThenTheRigAfterItsTail) {
  const AbortCase& c = GetParam();
  write_file(dir / "CALLSIGN.TXT", "G4ABC\n");
  ptt_test::Rigctld rig;
  // A keyed transmitter plays on a card; with no rigctld or no sound server
  // the tones alone are looked at.
  ptt_test::TestCard card;
  std::string why;
  std::vector<std::string> args = {"--ptt-hang", "5000"};
  const bool keyed = ptt_test::Rigctld::installed() && card.start(why) && rig.start();
  if (keyed) {
    args.insert(args.end(), {"--ptt", "hamlib", "--rig-port", rig.address(), "--ptt-log", (dir / "ptt.log").string()});
  } else {
    args.push_back("--no-device");
  }
  const RunResult r = console(std::string(c.keys) + "<wait " + std::to_string(c.abort_ms) + ">" + kAbort, args);
  ASSERT_EQ(r.status, 1) << r.err;
  ASSERT_FALSE(tones.empty());
  double last_off = 0;
  int sounding = 0;
  for (const KeyedTone& t : tones) {
    // Nothing starts after the key: the buffer was emptied, the loop ended.
    EXPECT_LT(t.on_ms, c.abort_ms) << "ch " << t.ch;
    ASSERT_GE(t.off_ms, 0) << "ch " << t.ch << " left sounding";
    if (t.off_ms >= c.abort_ms) {
      ++sounding;
      EXPECT_LE(t.off_ms, c.abort_ms + c.column_ms) << "ch " << t.ch;
    }
    last_off = std::max(last_off, t.off_ms);
  }
  EXPECT_GT(sounding, 0) << "nothing was sounding at the key";
  if (!keyed) return;
  // The rig: let go after the release guard (300 ms) and the tail (200 ms),
  // and the queued audio (50 ms) where the program runs on that long; not
  // held through the 5 s hang.
  std::ifstream log(dir / "ptt.log");
  double ms = 0, off_ms = -1;
  for (std::string event; log >> ms >> event;)
    if (event == "off") off_ms = ms;
  EXPECT_GE(off_ms, last_off + 500 - 1) << "last key-off at " << last_off;
  EXPECT_LE(off_ms, last_off + 550 + 15) << "last key-off at " << last_off;
}

INSTANTIATE_TEST_SUITE_P(
    During, AbortKey,
    ::testing::Values(
        // Speed setting 4, Big Text Mode: 600 ms columns; M from 2600 ms
        // (lead 200, gap 2400), so 4000 ms falls in its third column.
        AbortCase{"character_speed4_big", "<F4><F4><F4><F7>MMM", 4000, 600},
        // The tune-up's blocks: on from 300, 650, 1000 ms (lead 200), 25 ms columns.
        AbortCase{"tune_up", "<F5>", 1100, 25},
        // The identification: DE G4ABC; 1000 ms falls in the dash of G.
        AbortCase{"cw_id", "<F3>", 1000, 25}),
    [](const ::testing::TestParamInfo<AbortCase>& row) { return row.param.name; });

// --- Level keys ------------------------------------------------------------

// The tune-up's seven tones in a block: the level in a 50 ms window (the
// grid's beat period) from one column after each key, against the same place
// in the block before, where the tones stood at the same point of their rise.
TEST_F(StationRun, LevelKeysStepTheRecordingByOneDecibelWithinAColumn) {
  write_file(dir / "CALLSIGN.TXT", "G4ABC\n");
  // Blocks are on from 350k + 100 to 350k + 350 ms; the keys fall at 960,
  // 2010 and 3060 ms, 160 ms into blocks 2, 5 and 8.
  const std::string keys = "<F5><wait 960><PgDn><wait 1050><PgDn><wait 1050><PgUp><wait 200><Esc>";
  const RunResult r = test_support::run_mthell(dir, {"--no-device", "--wav", "out.wav", "--rate", "49716"}, &keys);
  ASSERT_EQ(r.status, 1) << r.err;
  const auto wav = audio_test::read_wav((dir / "out.wav").string());
  ASSERT_TRUE(wav.ok);
  auto level_db = [&](double from_ms) {
    const size_t a = static_cast<size_t>(from_ms * wav.rate_hz / 1000);
    return 20 * std::log10(audio_test::rms(wav.samples, a, a + static_cast<size_t>(0.05 * wav.rate_hz)));
  };
  const struct {
    double key_ms, step_db;
  } steps[] = {{960, -1}, {2010, -1}, {3060, +1}};
  for (const auto& s : steps) {
    const double before = level_db(s.key_ms + 25 - 350);
    const double after = level_db(s.key_ms + 25);  // one column of the tune-up on
    EXPECT_NEAR(after - before, s.step_db, 0.05) << "key at " << s.key_ms;
  }
}

// --- Tone base ------------------------------------------------------------

TEST_F(StationRun, ToneBaseMovesEveryToneAndKeepsTheTiming) {
  const std::string text = "Ag|j 5";
  for (const char* mode : {"", "--lsb"}) {
    std::vector<std::string> extra;
    if (*mode) extra.push_back(mode);
    const auto plain = sent(text, extra);
    auto with_base = [&](const char* base) {
      auto args = extra;
      args.insert(args.end(), {"--tone-base", base});
      return sent(text, args);
    };
    // The default written out is the default.
    EXPECT_EQ(with_base("900"), plain) << mode;
    const auto moved = with_base("1500");
    ASSERT_EQ(moved.size(), plain.size()) << mode;
    for (size_t i = 0; i < plain.size(); ++i) {
      // The grid's frequencies are whole multiples of 5 Hz.
      const KeyedTone k{plain[i].ch, 0, 0, plain[i].code >> 10, plain[i].code & 1023};
      const int hz = static_cast<int>(std::lround(k.requested_hz() / 5) * 5);
      EXPECT_EQ(moved[i], (Tone{plain[i].ch, code_of(hz + 600), plain[i].on_ms, plain[i].off_ms})) << mode << " " << i;
    }
  }
  // The CW identification moves with it.
  write_file(dir / "CALLSIGN.TXT", "G4ABC\n");
  const RunResult r = console("<F3>", {"--tone-base", "1500"});
  ASSERT_EQ(r.status, 1) << r.err;
  ASSERT_EQ(tones.size(), 22u);
  for (const KeyedTone& t : tones) EXPECT_EQ(t.block * 1024 + t.fnum, code_of(1500));
}

TEST_F(StationRun, ToneBaseRange) {
  for (const char* bad : {"299", "2041"}) {
    const auto r = test_support::run_mthell(dir, {"send", "--tone-base", bad, "--no-device", "A"});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find("--tone-base takes 300 to 2040 Hz"), std::string::npos) << r.err;
  }
}

// The status row names the transmit setting, and however long the names, it
// keeps to the terminal's width (80 columns at least) with the abort key
// showing: a long device name gives way, and takes the room of a wider
// terminal. During the CW identification it says so.
TEST(StatusRow, ShowsTheTransmitSettingAndAlwaysTheAbortKey) {
  struct Case {
    StatusFacts facts;
    std::string row;
    size_t width = 80;
  };
  const std::vector<Case> cases = {
      {{"USB_Card", 0, "DK2XY", "", "VOX", 1, false, false, 0},
       " USB_Card | 0 dB | DE DK2XY | To - | S1 USB | VOX | 0s to send | Ctrl-X stops"},
      {{"", -12, "X", "OK1AB", "VOX", 4, true, true, 61500},
       " no sound c~ | -12 dB | DE - | To OK1AB | S4 LSB Big | VOX | 1:02 | Ctrl-X stops"},
      {{"USB Audio CODEC Analog Stereo", -40, "DL1ABC/P", "G4ABCDE/M", "PTT hamlib", 2, false, true, 5000},
       " USB A~ | -40 dB | DE DL1ABC/P | To G4ABCDE/M | S2 USB Big | PTT  | Ctrl-X stops"},
      // A 100-column terminal: the whole of it.
      {{"", -12, "X", "OK1AB", "VOX", 4, true, true, 61500},
       " no sound card | -12 dB | DE - | To OK1AB | S4 LSB Big | VOX | 1:02 to send | Ctrl-X stops",
       100},
      {{"USB Audio CODEC Analog Stereo", -40, "DL1ABC/P", "G4ABCDE/M", "PTT hamlib", 2, false, true, 5000},
       " USB Audio CODEC~ | -40 dB | DE DL1ABC/P | To G4ABCDE/M | S2 USB Big | PTT hamlib | 5s to send | Ctrl-X stops",
       110},
      {{"USB_Card", 0, "DK2XY", "", "VOX", 1, false, false, 2471, true},
       " USB_Card | 0 dB | DE DK2XY | To - | S1 USB | VOX | CW ID, 3s | Ctrl-X stops"},
      {{"USB_Card", 0, "DK2XY", "", "VOX", 1, false, false, 0, true},
       " USB_Card | 0 dB | DE DK2XY | To - | S1 USB | VOX | CW ID | Ctrl-X stops"},
      // Narrower than the screen is laid out as 80.
      {{"USB_Card", 0, "DK2XY", "", "VOX", 1, false, false, 0},
       " USB_Card | 0 dB | DE DK2XY | To - | S1 USB | VOX | 0s to send | Ctrl-X stops", 40},
      // The time since our call went out after it; the repeating CQ in place
      // of the time to send; "To -" gives way when the row is full.
      {{"USB_Card", 0, "DK2XY", "", "VOX", 1, false, false, 0, false, "3:12"},
       " USB_C~ | 0 dB | DE DK2XY 3:12 | To - | S1 USB | VOX | 0s to send | Ctrl-X stops"},
      {{"USB_Card", 0, "DK2XY", "", "VOX", 1, false, false, 0, false, "10:05 ID", "CQ 2 in 25s"},
       " USB_Card | 0 dB | DE DK2XY 10:05 ID | S1 USB | VOX | CQ 2 in 25s | Ctrl-X stops"},
      {{"USB_Card", 0, "DK2XY", "", "PTT hamlib", 1, false, false, 17400, false, "0s", "CQ 3"},
       " USB_Card | 0 dB | DE DK2XY 0s | S1 USB | PTT hamlib | CQ 3, 18s | Ctrl-X stops"},
      {{"USB_Card", 0, "DK2XY", "", "VOX", 1, false, false, 0, false, "", "CQ 2 in 25s"},
       " USB_Card | 0 dB | DE DK2XY | To - | S1 USB | VOX | CQ 2 in 25s | Ctrl-X stops", 100},
  };
  for (const Case& c : cases) {
    const std::string row = status_text(c.facts, c.width);
    EXPECT_LE(row.size(), std::max<size_t>(c.width, 80)) << row;
    EXPECT_EQ(row, c.row) << c.width << " columns";
  }
}

}  // namespace
