// The RTS/DTR driver against a fake of the system calls: the lines at their
// unkeyed levels from the moment the port is open, the polarity, and the rig
// let go on every way out.
#include "platform/ptt/serial_ptt.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

using ptt::SerialLine;
using ptt::SerialPtt;

// One serial port. Like the kernel, opening it asserts both lines.
class FakeSerial final : public ptt::SerialSystem {
 public:
  int open_port(const char* path) override {
    opened_path = path;
    if (open_errno) {
      errno = open_errno;
      return -1;
    }
    ++opens;
    lines = TIOCM_RTS | TIOCM_DTR;
    history.push_back(lines);
    return kFd;
  }
  int set_lines(int fd, int bits) override { return change(fd, lines | bits); }
  int clear_lines(int fd, int bits) override { return change(fd, lines & ~bits); }
  int set_hang_up_on_close(int fd, bool on) override {
    if (fd != kFd || !open()) return fail(EBADF);
    hupcl = on;
    return 0;
  }
  int close_port(int fd) override {
    if (fd != kFd || !open()) return fail(EBADF);
    ++closes;
    // With HUPCL the kernel drops both lines at the last close.
    if (hupcl) lines = 0;
    history.push_back(lines);
    return 0;
  }

  bool open() const { return opens > closes; }
  bool rts() const { return lines & TIOCM_RTS; }
  bool dtr() const { return lines & TIOCM_DTR; }

  static constexpr int kFd = 7;
  int lines = 0;
  bool hupcl = false;  // as another program may have left the port (stty -hupcl)
  int open_errno = 0;
  int ioctl_errno = 0;  // every line request fails with this
  int opens = 0, closes = 0;
  std::string opened_path;
  std::vector<int> history;  // the lines after each call

 private:
  int fail(int e) {
    errno = e;
    return -1;
  }
  int change(int fd, int to) {
    if (fd != kFd || !open()) return fail(EBADF);
    if (ioctl_errno) return fail(ioctl_errno);
    lines = to;
    history.push_back(lines);
    return 0;
  }
};

struct Wiring {
  const char* name;
  SerialLine line;
  bool invert;
};
void PrintTo(const Wiring& w, std::ostream* os) { *os << w.name; }

class SerialPolarity : public ::testing::TestWithParam<Wiring> {
 protected:
  // Whether the rig sees PTT on from the lines as they are.
  bool keyed(const FakeSerial& port) const { return keyed_by(port.lines); }
  bool keyed_by(int lines) const {
    const int bit = GetParam().line == SerialLine::kRts ? TIOCM_RTS : TIOCM_DTR;
    return ((lines & bit) != 0) != GetParam().invert;
  }
  int other_bit() const { return GetParam().line == SerialLine::kRts ? TIOCM_DTR : TIOCM_RTS; }
};

TEST_P(SerialPolarity, UnkeyedFromOpenKeyedOnlyWhenAskedAndLetGoAtClose) {
  const Wiring& w = GetParam();
  FakeSerial port;
  SerialPtt ptt("/dev/ttyUSB0", w.line, w.invert, port);
  std::string error;
  ASSERT_TRUE(ptt.open(error)) << error;
  EXPECT_EQ(port.opened_path, "/dev/ttyUSB0");
  // Right after the open the other line is cleared and the keying line is at
  // its unkeyed level.
  EXPECT_FALSE(keyed(port));
  EXPECT_EQ(port.lines & other_bit(), 0);
  // Between the open (where the kernel asserts both) and now the rig saw no
  // new keyed level: any keyed state came from the kernel's open alone.
  for (size_t i = 1; i < port.history.size(); ++i) EXPECT_FALSE(keyed_by(port.history[i])) << i;

  ASSERT_TRUE(ptt.set_ptt(true, error)) << error;
  EXPECT_TRUE(keyed(port));
  EXPECT_EQ(port.lines & other_bit(), 0) << "only the keying line moves";
  ASSERT_TRUE(ptt.set_ptt(false, error)) << error;
  EXPECT_FALSE(keyed(port));

  ASSERT_TRUE(ptt.set_ptt(true, error));
  ptt.close();  // keyed at the end
  EXPECT_EQ(port.closes, 1);
  EXPECT_FALSE(keyed(port)) << "the lines after close";
  // Inverted, a close with HUPCL would drop the line and key the rig.
  EXPECT_EQ(port.hupcl, !w.invert);
}

TEST_P(SerialPolarity, DestroyedWhileKeyedLetsGo) {
  const Wiring& w = GetParam();
  FakeSerial port;
  {
    SerialPtt ptt("/dev/ttyS0", w.line, w.invert, port);
    std::string error;
    ASSERT_TRUE(ptt.open(error));
    ASSERT_TRUE(ptt.set_ptt(true, error));
  }
  EXPECT_EQ(port.closes, 1);
  EXPECT_FALSE(keyed(port));
}

// Killed while keyed: the kernel closes the port without the driver's
// unkey. Its hang-up on close drops the lines, which unkeys a rig of normal
// polarity; an inverted line is left where it was, and the guard, which
// holds its own copy of the port, raises it with the plan the driver gave.
TEST_P(SerialPolarity, KilledWhileKeyedIsUnkeyedByTheHangUpOrTheGuard) {
  const Wiring& w = GetParam();
  FakeSerial port;
  SerialPtt ptt("/dev/ttyUSB0", w.line, w.invert, port);
  std::string error;
  ASSERT_TRUE(ptt.open(error));
  ASSERT_TRUE(ptt.set_ptt(true, error));
  const ptt::GuardPlan plan = ptt.guard_plan();
  if (!w.invert) {
    EXPECT_EQ(plan.kind, ptt::GuardPlan::Kind::kNone);
    port.close_port(FakeSerial::kFd);  // the last close, by the kernel
    EXPECT_FALSE(keyed(port));
    return;
  }
  ASSERT_EQ(plan.kind, ptt::GuardPlan::Kind::kDevice);
  EXPECT_EQ(plan.fd, FakeSerial::kFd);
  ASSERT_EQ(plan.op, ptt::GuardPlan::Op::kIoctl);
  EXPECT_EQ(plan.request, static_cast<unsigned long>(TIOCMBIS));
  int bits = 0;
  ASSERT_EQ(plan.bytes.size(), sizeof bits);
  std::memcpy(&bits, plan.bytes.data(), sizeof bits);
  // The program's copy goes, the guard's keeps the port open: still keyed
  // until the guard acts.
  EXPECT_TRUE(keyed(port));
  ASSERT_EQ(port.set_lines(FakeSerial::kFd, bits), 0);
  EXPECT_FALSE(keyed(port));
  EXPECT_EQ(port.lines & other_bit(), 0) << "only the keying line moves";
  port.close_port(FakeSerial::kFd);  // the guard's end: the lines stay
  EXPECT_FALSE(keyed(port));
}

INSTANTIATE_TEST_SUITE_P(Lines, SerialPolarity,
                         ::testing::Values(Wiring{"rts", SerialLine::kRts, false},
                                           Wiring{"dtr", SerialLine::kDtr, false},
                                           Wiring{"rts_inverted", SerialLine::kRts, true},
                                           Wiring{"dtr_inverted", SerialLine::kDtr, true}),
                         [](const ::testing::TestParamInfo<Wiring>& row) { return row.param.name; });

TEST(SerialPtt, MissingPortSaysWhichAndWhy) {
  FakeSerial port;
  port.open_errno = ENOENT;
  SerialPtt ptt("/dev/ttyUSB9", SerialLine::kRts, false, port);
  std::string error;
  EXPECT_FALSE(ptt.open(error));
  EXPECT_NE(error.find("/dev/ttyUSB9"), std::string::npos) << error;
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  EXPECT_FALSE(ptt.set_ptt(true, error));
  ptt.close();
  EXPECT_EQ(port.closes, 0);
}

TEST(SerialPtt, DeviceWithoutModemLinesIsClosedAgainWithAHint) {
  FakeSerial port;
  port.ioctl_errno = ENOTTY;  // a file or a pseudo-terminal
  SerialPtt ptt("/tmp/not-a-port", SerialLine::kDtr, false, port);
  std::string error;
  EXPECT_FALSE(ptt.open(error));
  EXPECT_NE(error.find("DTR of /tmp/not-a-port"), std::string::npos) << error;
  EXPECT_NE(error.find("serial port?"), std::string::npos) << error;
  EXPECT_EQ(port.closes, 1) << "the port is not left open";
}

TEST(SerialPtt, LineFailingWhileRunningIsReported) {
  FakeSerial port;
  SerialPtt ptt("/dev/ttyACM0", SerialLine::kRts, false, port);
  std::string error;
  ASSERT_TRUE(ptt.open(error));
  port.ioctl_errno = EIO;  // unplugged
  EXPECT_FALSE(ptt.set_ptt(true, error));
  EXPECT_NE(error.find("RTS of /dev/ttyACM0 (PTT on)"), std::string::npos) << error;
  EXPECT_NE(error.find("Input/output error"), std::string::npos) << error;
}

// The real calls on something that is not a serial port.
TEST(SerialPtt, RealSystemRefusesANonSerialDevice) {
  SerialPtt ptt("/dev/null", SerialLine::kRts, false);
  std::string error;
  EXPECT_FALSE(ptt.open(error));
  EXPECT_NE(error.find("RTS of /dev/null"), std::string::npos) << error;
}

}  // namespace
