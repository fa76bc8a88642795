#include "platform/ptt/serial_ptt.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/ptt/device_access.h"

namespace ptt {
namespace {

class PosixSerialSystem final : public SerialSystem {
 public:
  int open_port(const char* path) override {
    // No controlling terminal, and no wait for a carrier that a PTT
    // interface never raises.
    return ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  int set_lines(int fd, int bits) override { return ::ioctl(fd, TIOCMBIS, &bits); }
  int clear_lines(int fd, int bits) override { return ::ioctl(fd, TIOCMBIC, &bits); }
  int set_hang_up_on_close(int fd, bool on) override {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return -1;
    if (on) {
      t.c_cflag |= HUPCL;
    } else {
      t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    }
    return ::tcsetattr(fd, TCSANOW, &t);
  }
  int close_port(int fd) override { return ::close(fd); }
};

}  // namespace

SerialSystem& posix_serial_system() {
  static PosixSerialSystem system;
  return system;
}

SerialPtt::SerialPtt(std::string device, SerialLine line, bool invert, SerialSystem& system)
    : device_(std::move(device)), line_(line), invert_(invert), system_(system) {}

SerialPtt::~SerialPtt() { close(); }

std::string SerialPtt::line_name() const { return line_ == SerialLine::kRts ? "RTS" : "DTR"; }

std::string SerialPtt::failure(const std::string& what, int err) const {
  std::string m = "PTT: " + what + ": " + std::strerror(err);
  if (err == ENOTTY || err == EINVAL) m += " (is it a serial port?)";
  if (err == EACCES || err == EPERM) m += " " + serial_access_hint(device_);
  return m;
}

int SerialPtt::drive(bool on) {
  const int bit = line_ == SerialLine::kRts ? TIOCM_RTS : TIOCM_DTR;
  // Inverted, the cleared line keys the rig.
  return on != invert_ ? system_.set_lines(fd_, bit) : system_.clear_lines(fd_, bit);
}

bool SerialPtt::open(std::string& error) {
  close();
  fd_ = system_.open_port(device_.c_str());
  if (fd_ < 0) {
    error = failure("cannot open " + device_, errno);
    return false;
  }
  // Opening a serial port asserts both lines; take them down at once, except
  // an inverted keying line, which stays up (its unkeyed level).
  const int key_bit = line_ == SerialLine::kRts ? TIOCM_RTS : TIOCM_DTR;
  const int clear_bits = invert_ ? (TIOCM_RTS | TIOCM_DTR) & ~key_bit : TIOCM_RTS | TIOCM_DTR;
  int st = system_.clear_lines(fd_, clear_bits);
  if (st == 0 && invert_) st = system_.set_lines(fd_, key_bit);
  // The last close drops the lines: that unkeys a rig of normal polarity
  // whatever way the program ends, but would key an inverted one, whose
  // lines stay where they are instead (a setting left by another program is
  // not trusted either way).
  if (st == 0) st = system_.set_hang_up_on_close(fd_, !invert_);
  if (st != 0) {
    error = failure(line_name() + " of " + device_, errno);
    system_.close_port(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

bool SerialPtt::set_ptt(bool on, std::string& error) {
  if (fd_ < 0) {
    error = "PTT: " + device_ + " is not open";
    return false;
  }
  if (drive(on) == 0) return true;
  error = failure(line_name() + " of " + device_ + (on ? " (PTT on)" : " (PTT off)"), errno);
  return false;
}

GuardPlan SerialPtt::guard_plan() const {
  GuardPlan plan;
  if (!invert_ || fd_ < 0) return plan;
  plan.kind = GuardPlan::Kind::kDevice;
  plan.fd = fd_;
  plan.op = GuardPlan::Op::kIoctl;
  plan.request = TIOCMBIS;
  const int bit = line_ == SerialLine::kRts ? TIOCM_RTS : TIOCM_DTR;
  const auto* p = reinterpret_cast<const uint8_t*>(&bit);
  plan.bytes.assign(p, p + sizeof bit);
  return plan;
}

void SerialPtt::close() {
  if (fd_ < 0) return;
  (void)drive(false);
  system_.close_port(fd_);
  fd_ = -1;
}

}  // namespace ptt
