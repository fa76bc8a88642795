// Operating aids of the console in scripted runs, in program time: the
// identification reminder on the status row (the time since our call sign
// went out, marked once the interval has passed while we transmitted since)
// and the repeating CQ (F2 calls, listens, calls again; a key stops it, and
// it stops by itself after its last call or the transmit time-out). The
// status row is the screens' 26th row when $LINES gives the run one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "console/console_run.h"
#include "console/cq_repeat.h"
#include "console/id_clock.h"
#include "state/callsign.h"

using test_support::KeyedTone;
using test_support::RunResult;
using test_support::ScreenDump;

namespace {

constexpr int kStatusRow = 26;

class OperatingRun : public console_test::ConsoleRun {
 protected:
  // A run whose screens carry the status row, every register write captured.
  RunResult run_with_status(const std::string& keys, std::vector<std::string> args = {}) {
    args.insert(args.end(), {"--capture", (dir / "cap.vgm").string()});
    RunResult r = test_support::run_mthell(dir, args, &keys, [] { ::setenv("LINES", "26", 1); });
    writes = test_support::read_vgm_writes(test_support::read_file(dir / "cap.vgm"));
    return r;
  }
  // The stretches of signal, apart where nothing sounds for longer than gap_ms.
  std::vector<std::pair<double, double>> spells(double gap_ms = 3000) const {
    std::vector<std::pair<double, double>> out;
    for (const KeyedTone& t : test_support::keyed_tones(writes)) {
      if (out.empty() || t.on_ms - out.back().second > gap_ms) {
        out.emplace_back(t.on_ms, t.off_ms);
      } else {
        out.back().second = std::max(out.back().second, t.off_ms);
      }
    }
    return out;
  }
};

// The status row's field after our call sign: "DE G4ABC" and what follows
// up to the next " | ".
std::string call_field(const ScreenDump& s) {
  const std::string row = s.row(kStatusRow);
  const size_t at = row.find("DE G4ABC");
  if (at == std::string::npos) return "";
  return row.substr(at, row.find(" | ", at) - at);
}

// Whether any cell of the row stands in white on red.
bool marked(const ScreenDump& s) {
  const std::string& colours = s.colours.at(kStatusRow - 1);
  for (size_t i = 0; i + 1 < colours.size(); i += 2)
    if (colours[i] == '4' && colours[i + 1] == 'f') return true;
  return false;
}

// --- The identification reminder ------------------------------------------

struct ReminderCase {
  const char* name;
  const char* keys;         // each <snap> is one expected field below
  const char* interval;     // --id-interval
  std::vector<std::string> fields;  // the call sign's field at each snap
  std::vector<bool> due;            // marked at each snap
};
void PrintTo(const ReminderCase& c, std::ostream* os) { *os << c.name; }

class Reminder : public OperatingRun, public ::testing::WithParamInterface<ReminderCase> {};

// "CQ DE G4ABC" at speed setting 1 takes 3.7 s; the snaps fall at known
// program times after it.
TEST_P(Reminder, TimeSinceOurCallAndTheMarkInProgramTime) {
  const ReminderCase& c = GetParam();
  const RunResult r = run_with_status(c.keys, {"--id-interval", c.interval});
  ASSERT_EQ(r.status, 1) << r.err;
  ASSERT_EQ(r.screens.size(), c.fields.size() + 1) << r.err;  // and the last screen
  for (size_t i = 0; i < c.fields.size(); ++i) {
    ASSERT_EQ(r.screens[i].text.size(), 26u);
    EXPECT_EQ(call_field(r.screens[i]), c.fields[i]) << "snap " << i << ": " << r.screens[i].row(kStatusRow);
    EXPECT_EQ(marked(r.screens[i]), c.due[i]) << "snap " << i << ": " << r.screens[i].row(kStatusRow);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Reminder,
    ::testing::Values(
        // Nothing said yet: nothing to show.
        ReminderCase{"before_the_call", "HI<wait 3000><snap>", "10", {"DE G4ABC"}, {false}},
        // The call sent: the time since; a minute of listening is no transmission.
        ReminderCase{"listening_only", "CQ DE G4ABC<wait 10000><snap><wait 60000><snap>", "1",
                     {"DE G4ABC 6s", "DE G4ABC 1:06"}, {false, false}},
        // Transmitting past the interval without the call: marked; the CW
        // identification clears it.
        ReminderCase{"transmitted_since",
                     "CQ DE G4ABC<wait 70000>HI<wait 3000><snap><F3><wait 10000><snap>", "1",
                     {"DE G4ABC 1:09 ID", "DE G4ABC 4s"}, {true, false}},
        // The call typed in the text counts, in lower case too, and a longer
        // call holding ours does not.
        ReminderCase{"typed_lower_case", "HI de g4abc<wait 70000>XG4ABC<wait 5000><snap>", "1",
                     {"DE G4ABC 1:11 ID"}, {true}},
        // Transmitting without ever sending the call: due from the first transmission.
        ReminderCase{"never_identified", "HI<wait 61000>HI<wait 3000><snap>", "1", {"DE G4ABC ID"}, {true}},
        // 0: never marked.
        ReminderCase{"interval_off", "CQ DE G4ABC<wait 70000>HI<wait 3000><snap>", "0", {"DE G4ABC 1:09"},
                     {false}}),
    [](const ::testing::TestParamInfo<ReminderCase>& row) { return row.param.name; });

// The call sign counts as a word of its own, once its last character is sent.
TEST(IdClock, CountsOurCallAsAWordOfItsOwn) {
  std::strcpy(callsign, "G4ABC");
  struct Case {
    const char* sent;
    bool identified;
  };
  for (const Case& c : {Case{"CQ DE G4ABC", true}, Case{"g4abc", true}, Case{"DL/G4ABC", true},
                        Case{"XG4ABC", false}, Case{"G4AB", false}, Case{"G4 ABC", false}}) {
    id_clock_reset();
    for (const char* p = c.sent; *p; ++p) id_clock_sent(*p, 1000);
    const IdState s = id_clock_state(2000, 10);
    EXPECT_EQ(s.identified, c.identified) << c.sent;
    if (c.identified) {
      EXPECT_EQ(s.since_ms, 1000u) << c.sent;
    }
  }
  id_clock_reset();
}

// --- The repeating CQ ------------------------------------------------------

// A CQ at speed setting 1 takes 18.5 s; --cq-repeat 10 listens 10 s after
// the rig is let go (0.35 s after the last tone without a keyed rig).
TEST_F(OperatingRun, RepeatingCqListensAndCallsAgainUntilAKey) {
  const RunResult r =
      run_with_status("<F2><wait 20000><snap><wait 10000><snap><wait 2000><Up><wait 1000><snap>", {"--cq-repeat", "10"});
  ASSERT_EQ(r.status, 1) << r.err;
  ASSERT_EQ(r.screens.size(), 4u);
  const auto calls = spells();
  ASSERT_EQ(calls.size(), 2u) << "the key stopped the calls after the second";
  const double call_ms = calls[0].second - calls[0].first;
  EXPECT_NEAR(calls[1].second - calls[1].first, call_ms, 1.0);
  // Listening: the time from the end of one call to the start of the next.
  EXPECT_NEAR(calls[1].first - calls[0].second, 10350, 400);
  // What the operator sees meanwhile: the countdown, then the call under way.
  const std::string listening = r.screens[0].row(kStatusRow);
  EXPECT_NE(listening.find("| CQ 2 in 8s |"), std::string::npos) << listening;
  const std::string calling = r.screens[1].row(kStatusRow);
  EXPECT_NE(calling.find("| CQ 2, "), std::string::npos) << calling;
  // After the key the call under way goes on, with no more repeating.
  const std::string after = r.screens[2].row(kStatusRow);
  EXPECT_EQ(after.find("| CQ "), std::string::npos) << after;
  EXPECT_EQ(r.err.find("no reply"), std::string::npos) << r.err;
}

// Left alone, the repeating ends by itself after its last call, or once the
// transmit time-out has passed since F2 (calls start 23.85 s apart here),
// and says so.
struct LeftAlone {
  const char* name;
  std::vector<std::string> args;
  size_t calls;
  const char* says;
};
void PrintTo(const LeftAlone& c, std::ostream* os) { *os << c.name; }

class RepeatingLeftAlone : public OperatingRun, public ::testing::WithParamInterface<LeftAlone> {};

TEST_P(RepeatingLeftAlone, EndsByItselfAndSaysSo) {
  std::vector<std::string> args = {"--cq-repeat", "5"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const RunResult r = run_with_status("<F2>", args);
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(spells().size(), GetParam().calls);
  EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, RepeatingLeftAlone,
    ::testing::Values(LeftAlone{"last_call", {}, static_cast<size_t>(kCqRepeatCalls),
                                "CQ sent 10 times with no reply: F2 calls again"},
                      LeftAlone{"transmit_time_out", {"--ptt-timeout", "1"}, 3,
                                "CQ called for 1 min with no reply: F2 calls again"}),
    [](const ::testing::TestParamInfo<LeftAlone>& row) { return row.param.name; });

// Without --cq-repeat F2 calls once, as it always has.
TEST_F(OperatingRun, WithoutRepeatF2CallsOnce) {
  const RunResult r = run_with_status("<F2><wait 60000>");
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(spells().size(), 1u);
}

// The state machine itself: a stop at any phase ends it; the listening
// begins once the rig is let go.
TEST(CqRepeat, PhasesAndStops) {
  char pword[512] = {};
  std::strcpy(callsign, "G4ABC");
  set_cq_repeat(30, 500);
  cq_repeat_begin(0);
  EXPECT_EQ(cq_repeat_state().phase, CqPhase::kCalling);
  bool let_go = false;
  EXPECT_FALSE(cq_repeat_idle(pword, 1000, let_go));
  EXPECT_TRUE(let_go);
  EXPECT_EQ(cq_repeat_state().phase, CqPhase::kListening);
  EXPECT_EQ(cq_repeat_state().next_call_ms, 1000u + 500 + 30000);
  EXPECT_FALSE(cq_repeat_idle(pword, 31499, let_go));
  EXPECT_EQ(pword[0], '\0');
  EXPECT_TRUE(cq_repeat_idle(pword, 31500, let_go));
  EXPECT_EQ(std::string(pword).rfind("CQ CQ", 0), 0u);
  EXPECT_EQ(cq_repeat_state().call, 2);
  stop_cq_repeat(CqStop::kHeard);
  EXPECT_EQ(cq_repeat_state().phase, CqPhase::kOff);
  EXPECT_EQ(take_cq_repeat_notice(), "Our call sign heard: the repeating CQ stopped");
  EXPECT_EQ(take_cq_repeat_notice(), "");
  set_cq_repeat(0, 0);
  cq_repeat_begin(0);
  EXPECT_EQ(cq_repeat_state().phase, CqPhase::kOff);
  // The longest time: no call starts once it has passed since F2.
  set_cq_repeat(30, 500, 60000);
  cq_repeat_begin(1000);
  EXPECT_FALSE(cq_repeat_idle(pword, 20000, let_go));
  EXPECT_TRUE(cq_repeat_idle(pword, 50500, let_go)) << "49.5 s after F2";
  EXPECT_FALSE(cq_repeat_idle(pword, 70000, let_go));
  EXPECT_FALSE(cq_repeat_idle(pword, 100500, let_go)) << "99.5 s after F2";
  EXPECT_EQ(cq_repeat_state().phase, CqPhase::kOff);
  EXPECT_EQ(take_cq_repeat_notice(), "CQ called for 1 min with no reply: F2 calls again");
}

}  // namespace
