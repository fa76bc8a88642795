// The identifier's keying against a virtual clock: which elements it sends,
// for which characters, and how long every tone and every silence lasts.
#include "cwid/cwid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/callsign.h"
#include "keying_timeline.h"
#include "support/recording_port.h"
#include "support/tone_recorder.h"
#include "support/virtual_clock.h"

using test_support::ToneCall;
using cwid_test::timeline;

namespace {

// The timing the identifier keys by, in ms.
constexpr uint64_t kDot = 67, kDash = 200, kAfterElement = 67, kAfterChar = 200, kBlank = 400;

// The timeline that a list of signs must give: "." and "-" elements, "" a
// character that sends nothing, " " a blank.
std::string expected_timeline(const std::vector<std::string>& signs) {
  std::vector<ToneCall> calls;
  uint64_t t = 0;
  for (const std::string& sign : signs) {
    if (sign == " ") {
      t += kBlank;
      continue;
    }
    for (char e : sign) {
      calls.push_back({t, true, 0, 900, 63, 1});
      t += e == '-' ? kDash : kDot;
      calls.push_back({t, false, 0, 0, 0, 0});
      t += kAfterElement;
    }
    t += kAfterChar;
  }
  return timeline(calls, 0, t);
}

const std::vector<std::string> kDe = {"-..", ".", " "};

std::vector<std::string> de_and(std::vector<std::string> signs) {
  signs.insert(signs.begin(), kDe.begin(), kDe.end());
  return signs;
}

class CwidKeying : public ::testing::Test {
 protected:
  void SetUp() override { fm_clear_shadows(); }
  void TearDown() override {
    std::strcpy(callsign, "X");
    fm_clear_shadows();
  }

  // Runs one identification; its keying is then in tones, between start_ms and end_ms.
  void run(const char* call) {
    std::memset(callsign, 0, sizeof callsign);
    std::strncpy(callsign, call, sizeof callsign - 1);
    run_with_field();
  }
  void run_with_field() {
    tones.calls.clear();
    start_ms = platform::elapsed_ms();
    cwid();
    end_ms = platform::elapsed_ms();
    check_every_key_event();
  }

  // Every element is one start and one stop of 900 Hz at volume 63 on channel
  // 0, accepted by the driver, and nothing else is keyed.
  void check_every_key_event() const {
    for (size_t i = 0; i < tones.calls.size(); ++i) {
      const ToneCall& e = tones.calls[i];
      SCOPED_TRACE("key event " + std::to_string(i));
      EXPECT_EQ(e.play, i % 2 == 0);
      EXPECT_EQ(e.ch, 0);
      if (e.play) {
        EXPECT_EQ(e.freq, 900);
        EXPECT_EQ(e.vol, 63);
        EXPECT_EQ(e.result, 1);
      }
    }
    EXPECT_EQ(tones.calls.size() % 2, 0u) << "the last tone is stopped";
  }

  std::string keyed() const { return timeline(tones.calls, start_ms, end_ms); }

  test_support::RecordingPort port;
  test_support::ScopedPorts scoped_ports{&port};
  test_support::VirtualClock clock;
  test_support::ScopedDelay scoped_clock{&clock};
  test_support::ToneRecorder tones;
  test_support::ScopedToneObserver scoped_tones{&tones};
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
};

TEST_F(CwidKeying, DefaultCallsignXIsDeBlankX) {
  run("X");
  EXPECT_EQ(keyed(),
            "on200 off67 on67 off67 on67 off267 "               // D -..
            "on67 off667 "                                      // E . and the blank
            "on200 off67 on67 off67 on67 off67 on200 off267");  // X -..-
  EXPECT_EQ(end_ms - start_ms, 2471u);
}

// cwid_ms() is what the status row counts for an identification still to
// go: the time the identification takes as sent, every element's gap and
// every character's gap included ("DE X": 2471 ms).
TEST_F(CwidKeying, TimeCountedIsTheTimeSent) {
  struct Case {
    const char* call;
    uint32_t ms;  // 0: only as long as the run
  };
  for (const Case& c : {Case{"X", 2471}, Case{"G4ABC", 0}, Case{"DL1/XYZ", 0}, Case{"E E", 0}}) {
    run(c.call);
    EXPECT_EQ(cwid_ms(c.call), end_ms - start_ms) << c.call;
    if (c.ms) {
      EXPECT_EQ(cwid_ms(c.call), c.ms) << c.call;
    }
  }
}

TEST_F(CwidKeying, ParisAndABlankTake3808Ms) {
  run("PARIS ");
  // "DE " takes 735 + 334 + 400 ms; PARIS starts with the fifth tone.
  ASSERT_GE(tones.calls.size(), 9u);
  const uint64_t paris_start_ms = tones.calls[8].t_ms;
  EXPECT_EQ(paris_start_ms - start_ms, 1469u);
  EXPECT_EQ(end_ms - paris_start_ms, 3808u);
}

TEST_F(CwidKeying, CallSignsAsSent) {
  struct Case {
    const char* call;
    std::vector<std::string> signs;
  };
  const Case cases[] = {
      {"G4ABC/P", {"--.", "....-", ".-", "-...", "-.-.", "-..-.", ".--."}},
      {"123456789", {".----", "..---", "...--", "....-", ".....", "-....", "--...", "---..", "----."}},
      {"DL0", {"-..", ".-..", "-----"}},
      // The signs of the table's other entries that send something.
      {",./:;<=>?",
       {"--..--", ".-.-.-", "-..-.", "...-.-", ".-.-.", "-....-", "-...-", ".-.--.", "..--.."}},
      // A hyphen or an at sign in a hand-edited file: only the pause.
      {"DL-1", {"-..", ".-..", "", ".----"}},
      {"W1@", {".--", ".----", ""}},
      {"@-", {"", ""}},
      // Lower case is sent as upper case.
      {"dl1abc/p", {"-..", ".-..", ".----", ".-", "-...", "-.-.", "-..-.", ".--."}},
      {"az", {".-", "--.."}},
      // Bytes outside the table: only the pause. 43 and 91 border the table,
      // 96 and 123 the lower-case letters.
      {"A~B", {".-", "", "-..."}},
      {"A\xC4\xFF" "B", {".-", "", "", "-..."}},
      {"E+[`{\x01T", {".", "", "", "", "", "", "-"}},
      // A blank in the call sign is a word gap.
      {"AB C", {".-", "-...", " ", "-.-."}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("call sign \"") + c.call + "\"");
    run(c.call);
    EXPECT_EQ(keyed(), expected_timeline(de_and(c.signs)));
  }
}

TEST_F(CwidKeying, UnterminatedCallsignFieldSendsNineCharacters) {
  // No terminator in the field: the working text still ends after 9 characters.
  std::memset(callsign, 'E', sizeof callsign);
  run_with_field();
  EXPECT_EQ(keyed(), expected_timeline(de_and(std::vector<std::string>(9, "."))));
}

}  // namespace
