// Ctrl-L logs the contact, through scripted runs of the real program in
// program time: the reports asked for at row 24 while sending goes on, the
// record in the ADIF log, Esc leaving it unlogged, no call no contact, and
// the default place made when missing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "console/console_run.h"
#include "console/help_screen.h"
#include "support/adif_reader.h"
#include "support/run_program.h"

namespace {

using console_test::pad;
using test_support::read_adif;
using test_support::read_file;
using test_support::RunResult;

using LogKey = console_test::ConsoleRun;

constexpr const char* kLogKey = "\x0c";  // Ctrl-L
const std::string kHint = "  (Enter logs it, Tab switches, Esc leaves it)";

std::vector<std::string> log_args(const std::filesystem::path& dir) { return {"--log", (dir / "log.adi").string()}; }

TEST_F(LogKey, AsksForTheReportsWhileSendingGoesOnAndLogsTheContact) {
  const std::string keys = std::string("<Tab>dl1abc<Enter>CQ CQ<wait 500>") + kLogKey + "<snap>57<Tab><BS><BS>9" +
                           kLogKey + "<snap>" +
                           "<Enter><snap><wait 8000><snap>";
  const RunResult r = run(keys, log_args(dir));
  ASSERT_EQ(r.status, 1) << r.err;
  ASSERT_EQ(r.screens.size(), 5u);
  EXPECT_EQ(r.screens[0].row(24), pad("Log DL1ABC  sent 599_ rcvd 599 " + kHint));
  EXPECT_EQ(r.screens[1].row(24), pad("Log DL1ABC  sent 57  rcvd 59_" + kHint));
  EXPECT_EQ(r.screens[2].row(24).rfind("Logged DL1ABC ", 0), 0u) << r.screens[2].row(24);
  EXPECT_NE(r.screens[2].row(24).find(" 57/59"), std::string::npos) << r.screens[2].row(24);
  // The reports never reached the transmit buffer, and the CQ went on meanwhile.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.screens[i].row(20).find('5'), std::string::npos) << r.screens[i].row(20);
  EXPECT_EQ(r.screens[3].row(20), pad(""));
  const test_support::AdifFile f = read_adif(read_file(dir / "log.adi"));
  ASSERT_EQ(f.error, "") << read_file(dir / "log.adi");
  ASSERT_EQ(f.records.size(), 1u);
  const auto& rec = f.records[0];
  EXPECT_EQ(rec.at("CALL"), "DL1ABC");
  EXPECT_EQ(rec.at("MODE"), "HELL");
  EXPECT_EQ(rec.at("RST_SENT"), "57");
  EXPECT_EQ(rec.at("RST_RCVD"), "59");
  EXPECT_EQ(rec.at("STATION_CALLSIGN"), "G4ABC");
  EXPECT_EQ(rec.at("OPERATOR"), "G4ABC");
  EXPECT_EQ(rec.at("COMMENT"), "Concurrent MT Hell, speed setting 1, USB");
  EXPECT_LE(rec.at("QSO_DATE") + rec.at("TIME_ON"), rec.at("QSO_DATE_OFF") + rec.at("TIME_OFF"));
  // Without a dial to read there is no frequency or band.
  EXPECT_EQ(rec.count("FREQ"), 0u);
  EXPECT_EQ(rec.count("BAND"), 0u);
}

// The comment carries the transmit setting at the time of logging.
TEST_F(LogKey, TheCommentCarriesTheTransmitSetting) {
  const std::string keys = std::string("<F4><F9><F7><Tab>OK1AB<Enter>") + kLogKey + "<Enter>";
  const RunResult r = run(keys, log_args(dir));
  ASSERT_EQ(r.status, 1) << r.err;
  const test_support::AdifFile f = read_adif(read_file(dir / "log.adi"));
  ASSERT_EQ(f.records.size(), 1u);
  EXPECT_EQ(f.records[0].at("COMMENT"), "Concurrent MT Hell, speed setting 2, LSB, Big Text Mode");
  EXPECT_EQ(f.records[0].at("RST_SENT"), "599");
  EXPECT_EQ(f.records[0].at("RST_RCVD"), "599");
}

// Esc leaves the entry unlogged and does not end the program; without the
// other station's call there is no contact to log; while the call is being
// typed, Ctrl-L waits for it.
TEST_F(LogKey, EscLeavesItAndNoCallNoContact) {
  const std::string keys = std::string(kLogKey) + "<snap><Tab>DL1<snap>" + kLogKey + "<snap>ABC<Enter>" + kLogKey +
                           "<Esc><snap>HI<wait 3000><snap>";
  const RunResult r = run(keys, log_args(dir));
  ASSERT_EQ(r.status, 1) << r.err;
  ASSERT_EQ(r.screens.size(), 6u);
  EXPECT_EQ(r.screens[0].row(24), pad("No contact to log: Tab gives the other station's call first"));
  EXPECT_EQ(r.screens[1].row(24), r.screens[2].row(24));
  EXPECT_EQ(r.screens[3].row(24), pad(""));
  // The program went on after that Esc: HI was sent.
  EXPECT_EQ(r.screens[4].row(20), pad(""));
  EXPECT_FALSE(std::filesystem::exists(dir / "log.adi"));
}

// Without --log: $XDG_DATA_HOME/mthell/mthell.adi, its directories made;
// a second run appends to it under the same header.
TEST_F(LogKey, TheDefaultPlaceIsMadeAndAppendedTo) {
  const auto data = dir / "data";
  const auto in_child = [&] { ::setenv("XDG_DATA_HOME", data.c_str(), 1); };
  for (const char* call : {"DL1ABC", "OK1AB"}) {
    const std::string keys = std::string("<Tab>") + call + "<Enter>" + kLogKey + "<Enter>";
    const RunResult r = test_support::run_mthell(dir, {}, &keys, in_child);
    ASSERT_EQ(r.status, 1) << r.err;
  }
  const std::string text = read_file(data / "mthell" / "mthell.adi");
  const test_support::AdifFile f = read_adif(text);
  ASSERT_EQ(f.error, "") << text;
  ASSERT_EQ(f.records.size(), 2u);
  EXPECT_EQ(f.records[0].at("CALL"), "DL1ABC");
  EXPECT_EQ(f.records[1].at("CALL"), "OK1AB");
  EXPECT_EQ(text.find("<EOH>"), text.rfind("<EOH>"));
  const test_support::RunResult shown = test_support::run_mthell(dir, {"--show-config"}, nullptr, in_child);
  EXPECT_NE(shown.out.find((data / "mthell" / "mthell.adi").string()), std::string::npos) << shown.out;
}

// A log that is not one is said once, at the start, on the screen's bottom
// row (on stderr in a run without a terminal), and left as it is.
TEST_F(LogKey, ALogThatIsNoLogIsSaidOnceAndTheRunGoesOn) {
  test_support::write_file(dir / "log.adi", "my notes\n");
  const std::string keys = std::string("<Tab>DL1ABC<Enter>") + kLogKey + "<Enter><snap>" + kLogKey + "<Enter>HI";
  const RunResult r = run(keys, log_args(dir));
  ASSERT_EQ(r.status, 1) << r.err;
  const std::string said = "contact log " + (dir / "log.adi").string() + ": it is not an ADIF log";
  EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(said), r.err.rfind(said)) << r.err;
  EXPECT_EQ(r.screens[0].row(24).rfind("DL1ABC not logged: ", 0), 0u) << r.screens[0].row(24);
  EXPECT_EQ(read_file(dir / "log.adi"), "my notes\n");
}

// In real time: the contact began with our first transmission while the
// call stood, and ended when it was logged.
TEST_F(LogKey, TheContactRunsFromOurFirstTransmissionToTheLogKey) {
  const std::string keys = std::string("<Tab>DL1ABC<Enter>E<wait 3000>") + kLogKey + "<Enter>";
  std::vector<std::string> args = log_args(dir);
  args.push_back("--realtime");
  const RunResult r = run(keys, args);
  ASSERT_EQ(r.status, 1) << r.err;
  const test_support::AdifFile f = read_adif(read_file(dir / "log.adi"));
  ASSERT_EQ(f.records.size(), 1u);
  const auto seconds = [](const std::string& hhmmss) {
    return std::stoi(hhmmss.substr(0, 2)) * 3600 + std::stoi(hhmmss.substr(2, 2)) * 60 + std::stoi(hhmmss.substr(4, 2));
  };
  int took = seconds(f.records[0].at("TIME_OFF")) - seconds(f.records[0].at("TIME_ON"));
  if (took < 0) took += 24 * 3600;
  // Three seconds of program time, paced by the clock: never less (whole
  // seconds either side), more only on a machine that falls behind.
  EXPECT_GE(took, 2);
  EXPECT_LE(took, 60);
}

}  // namespace
