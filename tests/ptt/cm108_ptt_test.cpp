// The CM108 driver against a regular file and a FIFO standing in for the
// hidraw node: the exact report for each switch, each pin and both
// polarities, unkeyed from the open to the close, and the messages for a node
// that is missing, refuses writes or may not be opened.
#include "platform/ptt/cm108_ptt.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/ptt/device_access.h"
#include "support/run_program.h"

namespace {

using Report = std::vector<uint8_t>;

// The reports written to a file, 5 bytes each.
std::vector<Report> reports_in(const std::filesystem::path& p) {
  const std::string bytes = test_support::read_file(p);
  std::vector<Report> out;
  // Only whole reports are taken. With 12 bytes the loop stops at i = 10, giving two reports, and
  // the 2 bytes left over are caught by the check below.
  for (size_t i = 0; i + 5 <= bytes.size(); i += 5) out.emplace_back(bytes.begin() + i, bytes.begin() + i + 5);
  // ADD_FAILURE marks the test failed without returning, so the caller still gets the whole
  // reports to compare.
  if (bytes.size() % 5 != 0) ADD_FAILURE() << "a report cut short: " << bytes.size() << " bytes";
  return out;
}

// One pin at one polarity. Pin n has bit 1 << (n - 1), so GPIO3 is 0x04. The direction byte
// carries that bit keyed and unkeyed alike, since the pin stays an output; inverting swaps only
// the data byte between the two reports.
struct Pin {
  const char* name;
  int gpio;
  bool invert;
  Report keyed, unkeyed;  // report number, HID_OR0, data, direction, HID_OR3
};
void PrintTo(const Pin& p, std::ostream* os) { *os << p.name; }

class Cm108Pins : public ::testing::TestWithParam<Pin> {
 protected:
  // The directory is named after the row, so each pin and polarity has a file of its own. It
  // starts empty, so every byte read back later was written by the driver.
  void SetUp() override {
    dir = test_support::scratch_dir(std::string("cm108-") + GetParam().name);
    node = dir / "hidraw0";
    test_support::write_file(node, "");
  }
  std::filesystem::path dir, node;
};

TEST_P(Cm108Pins, EachSwitchWritesTheReportForThatPinAndLevel) {
  const Pin& p = GetParam();
  ptt::Cm108Ptt ptt(node.string(), p.gpio, p.invert);
  std::string error;
  ASSERT_TRUE(ptt.open(error)) << error;
  EXPECT_EQ(ptt.node(), node.string());
  // Unkeyed at once: the card may have been left keyed.
  EXPECT_EQ(reports_in(node), std::vector<Report>{p.unkeyed});
  ASSERT_TRUE(ptt.set_ptt(true, error)) << error;
  ASSERT_TRUE(ptt.set_ptt(false, error)) << error;
  ASSERT_TRUE(ptt.set_ptt(true, error)) << error;
  ptt.close();  // keyed at the end
  ptt.close();
  // Five reports for one open, three switches and two closes: the first close adds the unkeyed
  // report because the pin was still keyed, and the second adds nothing.
  EXPECT_EQ(reports_in(node), (std::vector<Report>{p.unkeyed, p.keyed, p.unkeyed, p.keyed, p.unkeyed}));
  EXPECT_FALSE(ptt.set_ptt(true, error)) << "closed";
}

// The driver goes out of scope with no call to close, so the last report can only come from its
// destructor.
TEST_P(Cm108Pins, DestroyedWhileKeyedLetsGo) {
  const Pin& p = GetParam();
  {
    ptt::Cm108Ptt ptt(node.string(), p.gpio, p.invert);
    std::string error;
    ASSERT_TRUE(ptt.open(error)) << error;
    ASSERT_TRUE(ptt.set_ptt(true, error)) << error;
  }
  const auto r = reports_in(node);
  // Open, key and destruction write one report each. The count is asserted first because back() on
  // an empty vector is undefined.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r.back(), p.unkeyed);
}

// The expected bytes are written out rather than computed, so the test does not share a formula
// with the driver. Row names become part of the test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Gpio, Cm108Pins,
    ::testing::Values(Pin{"gpio1", 1, false, {0, 0, 0x01, 0x01, 0}, {0, 0, 0x00, 0x01, 0}},
                      Pin{"gpio2", 2, false, {0, 0, 0x02, 0x02, 0}, {0, 0, 0x00, 0x02, 0}},
                      Pin{"gpio3", 3, false, {0, 0, 0x04, 0x04, 0}, {0, 0, 0x00, 0x04, 0}},
                      Pin{"gpio4", 4, false, {0, 0, 0x08, 0x08, 0}, {0, 0, 0x00, 0x08, 0}},
                      Pin{"gpio1_inverted", 1, true, {0, 0, 0x00, 0x01, 0}, {0, 0, 0x01, 0x01, 0}},
                      Pin{"gpio2_inverted", 2, true, {0, 0, 0x00, 0x02, 0}, {0, 0, 0x02, 0x02, 0}},
                      Pin{"gpio3_inverted", 3, true, {0, 0, 0x00, 0x04, 0}, {0, 0, 0x04, 0x04, 0}},
                      Pin{"gpio4_inverted", 4, true, {0, 0, 0x00, 0x08, 0}, {0, 0, 0x08, 0x08, 0}}),
    [](const ::testing::TestParamInfo<Pin>& row) { return row.param.name; });

// A FIFO takes each report at the moment of the switch, whole.
TEST(Cm108Ptt, EachSwitchReachesAFifoAtOnceAndWhole) {
  const auto dir = test_support::scratch_dir("cm108-fifo");
  const auto fifo = dir / "hidraw1";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reading end comes first and does not block: a FIFO opened for reading with O_NONBLOCK
  // returns at once, while opening it for writing with no reader would block or fail.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // Takes whatever is waiting. An empty pipe (an error) and a pipe with no writer (end of file)
  // both give an empty report. The buffer has room for three reports, so two written at one switch
  // would come back as 10 bytes and fail the comparison.
  auto take = [&] {
    uint8_t buf[16];
    const ssize_t n = ::read(reader, buf, sizeof buf);
    return n > 0 ? Report(buf, buf + n) : Report{};
  };
  ptt::Cm108Ptt ptt(fifo.string(), 3, false);
  std::string error;
  ASSERT_TRUE(ptt.open(error)) << error;
  EXPECT_EQ(take(), (Report{0, 0, 0, 4, 0}));
  ASSERT_TRUE(ptt.set_ptt(true, error)) << error;
  EXPECT_EQ(take(), (Report{0, 0, 4, 4, 0}));
  ASSERT_TRUE(ptt.set_ptt(false, error)) << error;
  EXPECT_EQ(take(), (Report{0, 0, 0, 4, 0}));
  ASSERT_TRUE(ptt.set_ptt(true, error)) << error;
  EXPECT_EQ(take(), (Report{0, 0, 4, 4, 0}));
  ptt.close();
  EXPECT_EQ(take(), (Report{0, 0, 0, 4, 0}));
  EXPECT_EQ(take(), Report{}) << "nothing more";
  ::close(reader);
}

TEST(Cm108Ptt, MissingNodeSaysWhichAndWhy) {
  ptt::Cm108Ptt ptt("/nonexistent/hidraw7", 3, false);
  std::string error;
  EXPECT_FALSE(ptt.open(error));
  EXPECT_NE(error.find("cannot open /nonexistent/hidraw7: No such file"), std::string::npos) << error;
  // A failed open leaves the driver closed, so a switch is refused with a message of its own.
  EXPECT_FALSE(ptt.set_ptt(true, error));
  EXPECT_NE(error.find("not open"), std::string::npos) << error;
}

TEST(Cm108Ptt, NodeThatRefusesTheReportIsNotKeptOpen) {
  // /dev/full opens and refuses every write, as a node of something else may.
  ptt::Cm108Ptt ptt("/dev/full", 3, false);
  std::string error;
  // Opening includes writing the unkeyed report, so a node that opens but fails that first write
  // makes the whole open fail.
  EXPECT_FALSE(ptt.open(error));
  EXPECT_NE(error.find("GPIO3 of /dev/full did not take the unkeyed level"), std::string::npos) << error;
  EXPECT_NE(error.find("CM108"), std::string::npos) << error;
  EXPECT_FALSE(ptt.set_ptt(true, error));
}

TEST(Cm108Ptt, PinOutsideOneToFourIsRefused) {
  // The nearest values on either side of the range. /dev/null opens and accepts any write, so the
  // refusal must come from the pin number.
  for (int gpio : {0, 5}) {
    ptt::Cm108Ptt ptt("/dev/null", gpio, false);
    std::string error;
    EXPECT_FALSE(ptt.open(error)) << gpio;
    EXPECT_NE(error.find("GPIO1 to GPIO4"), std::string::npos) << error;
  }
}

// Opens `node` as the user nobody (or as ourselves when not root, where
// the mode alone refuses) in a child, and hands back the error.
std::string error_opening_as_nobody(const std::filesystem::path& node) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  // Giving up root cannot be undone, so it happens in a child and the test process keeps its own
  // user. The pipe brings the message back.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::geteuid() == 0) {
      const gid_t nogroup = 65534;
      // The order matters: once setuid has given up root, the groups can no longer be changed.
      // Clearing the supplementary groups keeps the child from reaching the node through one of
      // root's.
      if (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(65534) != 0) ::_exit(3);
    }
    ptt::Cm108Ptt ptt(node.string(), 3, false);
    std::string error;
    const bool opened = ptt.open(error);
    // An open that succeeds is sent back as a word that none of the expected messages contain, so
    // the caller's checks fail and show it.
    if (opened) error = "opened";
    (void)!::write(fds[1], error.data(), error.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  // Read up to end of file before waiting for the child. End of file comes only when no write end
  // is left open, which is why the parent closes its own copy first.
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  // Exit status 3 means the child kept its privileges and never tried the node, so this must not
  // pass for a refusal.
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return "the child could not become nobody";
  return out;
}

class Cm108Access : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test_support::scratch_dir("cm108-access");
    node = dir / "hidraw2";
    test_support::write_file(node, "");
    // The user nobody must reach the node to be refused by its mode.
    std::filesystem::permissions(dir, std::filesystem::perms::all);
  }
  std::filesystem::path dir, node;
};

TEST_F(Cm108Access, NodeOnlyRootMayUseNamesTheExampleRule) {
  // Root owns the file when the test runs as root, so 0600 shuts nobody out. Otherwise the child
  // is still the file's owner, and only 0000 refuses it.
  ASSERT_EQ(::chmod(node.c_str(), ::geteuid() == 0 ? 0600 : 0000), 0);
  const std::string error = error_opening_as_nobody(node);
  EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
  EXPECT_NE(error.find("data/udev/60-mthell-ptt.rules"), std::string::npos) << error;
  EXPECT_NE(error.find("/etc/udev/rules.d/"), std::string::npos) << error;
  EXPECT_NE(error.find("audio group"), std::string::npos) << error;
}

TEST_F(Cm108Access, NodeOfAGroupTheUserIsNotInNamesTheGroup) {
  const struct group* audio = ::getgrnam("audio");
  if (::geteuid() != 0 || !audio) GTEST_SKIP() << "needs root and an audio group to give the node away";
  // The group audio may read and write the node, but the child has dropped its groups, so
  // membership is all it lacks.
  ASSERT_EQ(::chown(node.c_str(), 0, audio->gr_gid), 0);
  ASSERT_EQ(::chmod(node.c_str(), 0660), 0);
  const std::string error = error_opening_as_nobody(node);
  EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
  EXPECT_NE(error.find("belongs to the group audio"), std::string::npos) << error;
  EXPECT_NE(error.find("usermod -aG audio"), std::string::npos) << error;
}

// The rule the message names is in the tree and gives what the drivers open.
TEST(UdevRule, TheExampleRuleCoversTheCardsAndTheGpioChips) {
  // The path in the constant is relative to the source tree, so a rule file moved without changing
  // the constant fails here.
  const std::string rule = test_support::read_file(std::filesystem::path(MTHELL_SOURCE_DIR) / ptt::kUdevRulePath);
  ASSERT_FALSE(rule.empty()) << ptt::kUdevRulePath;
  // The rules are matched as literal text: even a change of spacing or of the order of keys in the
  // rule file must be repeated here.
  for (const char* s : {R"(SUBSYSTEM=="hidraw", ATTRS{idVendor}=="0d8c", GROUP="audio")",
                        R"(SUBSYSTEM=="hidraw", ATTRS{idVendor}=="1209", ATTRS{idProduct}=="7388", GROUP="audio")",
                        R"(SUBSYSTEM=="gpio", KERNEL=="gpiochip*", GROUP="gpio")"})
    EXPECT_NE(rule.find(s), std::string::npos) << s;
}

}  // namespace
