// The rig's dial read beside the keying: through a real rigctld with the
// dummy rig behind it, turned as any client turns it; a daemon that freezes
// leaves no old frequency standing and holds up nothing; the console logs the
// dial with the contact while the keying goes on as before.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/ptt/rig_frequency.h"
#include "ptt/rigctld.h"
#include "ptt/test_card.h"
#include "support/adif_reader.h"
#include "support/run_program.h"
#include "support/tmux_session.h"

namespace {

using ptt::RigFrequency;

constexpr int kRunLimitMs = 60000;

// Polls the reading until it gives `want`, for at most timeout_ms.
bool wait_for_dial(const RigFrequency& r, uint64_t want, int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    if (r.dial_hz() == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class DialThroughRigctld : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ptt_test::Rigctld::installed()) GTEST_SKIP() << "rigctld (libhamlib-utils) is not installed";
    if (!rig.start()) GTEST_SKIP() << "rigctld did not answer";
  }
  ptt_test::Rigctld rig;
};

TEST(RigFrequencyModels, OnlyRigctldIsReadBesideTheKeying) {
  EXPECT_TRUE(RigFrequency::readable_beside_keying(2));   // rigctld
  EXPECT_FALSE(RigFrequency::readable_beside_keying(1));  // the dummy rig in this process
  EXPECT_FALSE(RigFrequency::readable_beside_keying(3073));  // a rig on a serial line
}

// Read often and let go stale soon, so that the tests take little time.
constexpr std::chrono::milliseconds kEvery{200}, kStale{1000};
constexpr int kWaitMs = 10000;

TEST_F(DialThroughRigctld, FollowsTheDial) {
  ASSERT_TRUE(rig.set_frequency(14075000));
  RigFrequency dial(kEvery, kStale);
  EXPECT_EQ(dial.dial_hz(), 0u);
  dial.start(2, rig.address());
  EXPECT_TRUE(wait_for_dial(dial, 14075000, kWaitMs)) << dial.dial_hz();
  ASSERT_TRUE(rig.set_frequency(7040500));
  EXPECT_TRUE(wait_for_dial(dial, 7040500, kWaitMs)) << dial.dial_hz();
  dial.stop();
  EXPECT_EQ(dial.dial_hz(), 0u);
}

// The daemon's address as --rig-port takes it: a name that resolves to
// several addresses (localhost: ::1 first, where nothing listens), a port
// given with it.
TEST_F(DialThroughRigctld, TakesTheAddressByName) {
  ASSERT_TRUE(rig.set_frequency(50313000));
  RigFrequency dial(kEvery, kStale);
  dial.start(2, "localhost:" + std::to_string(rig.port()));
  EXPECT_TRUE(wait_for_dial(dial, 50313000, kWaitMs)) << dial.dial_hz();
}

// While keyed nothing is read, and what was read holds past the time it
// would go stale; once let go the dial is read again.
TEST_F(DialThroughRigctld, NothingIsReadWhileKeyed) {
  ASSERT_TRUE(rig.set_frequency(21075000));
  RigFrequency dial(kEvery, kStale);
  dial.start(2, rig.address());
  ASSERT_TRUE(wait_for_dial(dial, 21075000, kWaitMs));
  dial.set_keyed(true);
  ASSERT_TRUE(rig.set_frequency(28075000));
  std::this_thread::sleep_for(3 * kStale);
  EXPECT_EQ(dial.dial_hz(), 21075000u);
  dial.set_keyed(false);
  EXPECT_TRUE(wait_for_dial(dial, 28075000, kWaitMs)) << dial.dial_hz();
}

// A daemon that freezes: what was read stops counting once it is stale, and
// stopping does not wait for the reading still out. Once the daemon answers
// again the dial is read again.
TEST_F(DialThroughRigctld, AFrozenDaemonLeavesNoOldFrequencyAndHoldsUpNothing) {
  ASSERT_TRUE(rig.set_frequency(3580000));
  RigFrequency dial(kEvery, kStale);
  dial.start(2, rig.address());
  ASSERT_TRUE(wait_for_dial(dial, 3580000, kWaitMs));
  rig.freeze(true);
  EXPECT_TRUE(wait_for_dial(dial, 0, kWaitMs)) << dial.dial_hz();
  rig.freeze(false);
  EXPECT_TRUE(wait_for_dial(dial, 3580000, kWaitMs)) << dial.dial_hz();
  rig.freeze(true);
  std::this_thread::sleep_for(2 * kEvery);  // a reading is out now, most likely
  dial.stop();  // returns with the daemon frozen (a test that hangs here fails on its time-out)
  rig.freeze(false);
}

TEST(RigFrequencyUnreachable, NoDaemonGivesNoFrequency) {
  RigFrequency dial;
  dial.start(2, "127.0.0.1:" + std::to_string(ptt_test::closed_port()));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(dial.dial_hz(), 0u);
  dial.stop();
}

// The console keyed through rigctld logs the contact with the dial and its
// band; the keying goes on as it does without the dial being read.
TEST_F(DialThroughRigctld, TheConsoleLogsTheDialWithTheContact) {
  ptt_test::TestCard card;
  std::string why;
  if (!card.start(why)) GTEST_SKIP() << why;
  const auto dir = test_support::scratch_dir("TheConsoleLogsTheDialWithTheContact");
  test_support::write_file(dir / "CALLSIGN.TXT", "G4ABC\n");
  ASSERT_TRUE(rig.set_frequency(14075000));
  const std::string keys = "<Tab>DL1ABC<Enter>E<wait 2500>\x0c<Enter><wait 200>";
  const std::vector<std::string> args = {"--ptt", "hamlib", "--rig", "2", "--rig-port", rig.address(), "--realtime",
                                         "--log", (dir / "log.adi").string(), "--ptt-log", (dir / "ptt.log").string()};
  const auto r = test_support::run_mthell(dir, args, &keys, {}, nullptr, kRunLimitMs);
  ASSERT_EQ(r.status, 1) << r.err;
  const test_support::AdifFile f = test_support::read_adif(test_support::read_file(dir / "log.adi"));
  ASSERT_EQ(f.error, "");
  ASSERT_EQ(f.records.size(), 1u);
  EXPECT_EQ(f.records[0].at("CALL"), "DL1ABC");
  EXPECT_EQ(f.records[0].at("FREQ"), "14.075000");
  EXPECT_EQ(f.records[0].at("BAND"), "20m");
  // Keyed once for the E, let go after it.
  const std::string ptt_log = test_support::read_file(dir / "ptt.log");
  EXPECT_NE(ptt_log.find("on"), std::string::npos) << ptt_log;
  EXPECT_EQ(rig.ptt(), 0);
}

// In a real terminal with a 26th row: the status row shows the dial with
// its band as the rig is turned, and the contact logged last.
TEST_F(DialThroughRigctld, TheStatusRowShowsTheDialAndTheContactLogged) {
  if (!test_support::TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  ptt_test::TestCard card;
  std::string why;
  if (!card.start(why)) GTEST_SKIP() << why;
  const auto dir = test_support::scratch_dir("TheStatusRowShowsTheDialAndTheContactLogged");
  test_support::write_file(dir / "CALLSIGN.TXT", "G4ABC\n");
  ASSERT_TRUE(rig.set_frequency(14075000));
  test_support::TmuxSession t("dial");
  t.start("cd " + dir.string() + " && " + MTHELL_BIN + " --ptt hamlib --rig-port " + rig.address() + " --log " +
              (dir / "log.adi").string(),
          130, 26);
  ASSERT_TRUE(t.wait_for("Hit F2 to send CQ", 10)) << t.screen();
  EXPECT_TRUE(t.wait_for("| PTT hamlib | 14.0750 MHz 20m |", 10)) << t.row(25);
  ASSERT_TRUE(rig.set_frequency(7040000));
  EXPECT_TRUE(t.wait_for("| PTT hamlib | 7.0400 MHz 40m |", 10)) << t.row(25);
  t.keys("Tab");
  t.keys("-l DL1ABC");
  t.keys("Enter");
  t.keys("C-l");
  EXPECT_TRUE(t.wait_for("Log DL1ABC  sent 599_", 5)) << t.screen();
  t.keys("Enter");
  EXPECT_TRUE(t.wait_for("| To DL1ABC | Logged DL1ABC |", 5)) << t.row(25);
  t.keys("Escape");
  EXPECT_TRUE(t.wait_for("EXIT=1", 10)) << t.screen();
  const test_support::AdifFile f = test_support::read_adif(test_support::read_file(dir / "log.adi"));
  ASSERT_EQ(f.records.size(), 1u);
  EXPECT_EQ(f.records[0].at("BAND"), "40m");
}

}  // namespace
