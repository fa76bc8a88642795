/*
 * Keys a rig through one GPIO line, held as an output from open() to close(). The constructor
 * splits the port string into chip and line, open() turns these into libgpiod pointers and takes
 * the line at its unkeyed level, and set_ptt() then only changes the value. The library calls go
 * through the GpioSystem reference, whose real version also works out the line's file descriptor
 * by comparing the process's open descriptors before and after the request. guard_plan() builds on
 * that descriptor while the line is held and otherwise falls back to the port settings.
 */
#include "platform/ptt/gpio_ptt.h"

#include <dirent.h>
#include <gpiod.h>
#include <linux/gpio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "platform/ptt/device_access.h"

namespace ptt {
namespace {

// The name the line is held under, as gpioinfo shows it.
constexpr const char* kConsumer = "mthell";

// The descriptors of this process that are GPIO line handles (the kernel
// names them so: "anon_inode:gpio-linehandle", or "gpio-line" for the newer
// interface).
std::set<int> line_handles() {
  std::set<int> fds;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return fds;
  while (dirent* e = ::readdir(d)) {
    // readlink adds no terminator, so the zeroed buffer and the one byte held back keep the string
    // ended.
    char target[64] = {};
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    // The entries "." and ".." are directories, not links, so readlink fails on them and they are
    // skipped.
    if (::readlink(link.c_str(), target, sizeof target - 1) <= 0) continue;
    if (std::strcmp(target, "anon_inode:gpio-linehandle") == 0 || std::strcmp(target, "anon_inode:gpio-line") == 0)
      fds.insert(std::atoi(e->d_name));
  }
  ::closedir(d);
  return fds;
}

class Libgpiod final : public GpioSystem {
 public:
  gpiod_chip* open_chip(const char* name) override { return gpiod_chip_open_lookup(name); }
  unsigned num_lines(gpiod_chip* chip) override { return gpiod_chip_num_lines(chip); }
  gpiod_line* get_line(gpiod_chip* chip, unsigned offset) override { return gpiod_chip_get_line(chip, offset); }
  gpiod_line* find_line(gpiod_chip* chip, const char* name) override { return gpiod_chip_find_line(chip, name); }
  const char* consumer(gpiod_line* line) override { return gpiod_line_consumer(line); }
  int request_output(gpiod_line* line, const char* consumer, int value) override {
    // libgpiod does not give the handle of an output away: it is the one
    // descriptor of its kind that the request adds.
    const std::set<int> before = line_handles();
    const int st = gpiod_line_request_output(line, consumer, value);
    // Forgets the handle of an earlier request, so a failed one leaves -1 rather than an old
    // number.
    handle_ = -1;
    if (st == 0) {
      std::set<int> added;
      for (int fd : line_handles())
        if (!before.count(fd)) added.insert(fd);
      // With none or several new handles there is no telling which is the line's; it stays -1 and
      // guard_plan() chooses kReopen.
      if (added.size() == 1) handle_ = *added.begin();
    }
    return st;
  }
  int handle_fd(gpiod_line*) override { return handle_; }
  int set_value(gpiod_line* line, int value) override { return gpiod_line_set_value(line, value); }
  void release(gpiod_line* line) override { gpiod_line_release(line); }
  void close_chip(gpiod_chip* chip) override { gpiod_chip_close(chip); }

 private:
  int handle_ = -1;
};

// Tells an offset ("17") from a name ("GPIO17"); an empty string is not a number.
bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

GpioSystem& libgpiod_system() {
  static Libgpiod system;
  return system;
}

// Splitting at the last colon lets the chip part contain colons itself: "a:b:17" gives "a:b" and
// "17". On false both outputs are left as they were.
bool split_gpio_port(const std::string& port, std::string& chip, std::string& line) {
  const size_t colon = port.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == port.size()) return false;
  chip = port.substr(0, colon);
  line = port.substr(colon + 1);
  return true;
}

GpioPtt::GpioPtt(std::string port, bool invert, GpioSystem& system)
    : port_(std::move(port)), invert_(invert), system_(system) {
  // An empty chip name marks a port that did not split; open() and set_ptt() test for it.
  if (!split_gpio_port(port_, chip_name_, line_name_)) chip_name_.clear();
}

GpioPtt::~GpioPtt() { close(); }

std::string GpioPtt::where() const { return "line " + line_name_ + " of " + chip_name_; }

// Both "0" and "gpiochip0" give "/dev/gpiochip0"; a full path is kept as it is.
std::string GpioPtt::chip_node() const {
  if (chip_name_.rfind("/dev/", 0) == 0) return chip_name_;
  if (all_digits(chip_name_)) return "/dev/gpiochip" + chip_name_;
  return "/dev/" + chip_name_;
}

bool GpioPtt::open(std::string& error) {
  // Opening again first lets go of the chip and line already held.
  close();
  if (chip_name_.empty()) {
    error = "PTT: a GPIO line is given as CHIP:LINE (gpiochip0:17), not '" + port_ + "'";
    return false;
  }
  chip_ = system_.open_chip(chip_name_.c_str());
  if (!chip_) {
    // errno is copied at once, because building the message may change it.
    const int err = errno;
    if (err == ENOENT || err == ENODEV) {
      error = "PTT: there is no GPIO chip " + chip_name_ + " (gpiodetect lists them)";
    } else {
      error = "PTT: cannot open the GPIO chip " + chip_name_ + ": " + std::strerror(err);
      if (err == EACCES || err == EPERM) error += " " + access_hint(chip_node(), "gpio");
    }
    return false;
  }
  const std::string chip = chip_name_;
  if (all_digits(line_name_)) {
    const unsigned lines = system_.num_lines(chip_);
    // More than nine digits is past any chip's end, and could overflow the
    // 32-bit unsigned long of an armhf system.
    const unsigned long offset = line_name_.size() > 9 ? lines : std::stoul(line_name_);
    // Offsets count from 0: with 54 lines, 53 is the last and 54 is refused. A name of ten digits
    // was set to the line count above, so it fails here too.
    if (offset >= lines) {
      error = "PTT: " + chip + " has lines 0 to " + std::to_string(lines > 0 ? lines - 1 : 0) + ", not " + line_name_;
      close();
      return false;
    }
    line_ = system_.get_line(chip_, static_cast<unsigned>(offset));
  } else {
    line_ = system_.find_line(chip_, line_name_.c_str());
  }
  if (!line_) {
    const int err = errno;
    error = err == ENOENT ? "PTT: " + chip + " has no line named " + line_name_ + " (gpioinfo lists them)"
                          : "PTT: " + where() + ": " + std::strerror(err);
    close();
    return false;
  }
  // The starting value is part of the request, so taking the line does not key the rig: 0
  // normally, 1 when inverted.
  if (system_.request_output(line_, kConsumer, level(false)) != 0) {
    const int err = errno;
    error = "PTT: cannot take " + where() + " as an output: " + std::strerror(err);
    if (err == EBUSY) {
      const char* holder = system_.consumer(line_);
      error += std::string(" (it is held by ") + (holder && *holder ? holder : "another program or the kernel") + ")";
    }
    // Not taken: nothing to release.
    line_ = nullptr;
    close();
    return false;
  }
  return true;
}

bool GpioPtt::set_ptt(bool on, std::string& error) {
  if (!line_) {
    error = "PTT: " + (chip_name_.empty() ? port_ : where()) + " is not open";
    return false;
  }
  if (system_.set_value(line_, level(on)) == 0) return true;
  const int err = errno;
  error = "PTT: " + where() + " did not take PTT " + (on ? "on" : "off") + ": " + std::strerror(err);
  return false;
}

GuardPlan GpioPtt::guard_plan() const {
  GuardPlan plan;
  // The system keeps its handle number after a release, so it is asked for only while this driver
  // holds a line.
  const int handle = line_ ? system_.handle_fd(line_) : -1;
  if (handle >= 0) {
    plan.kind = GuardPlan::Kind::kDevice;
    plan.fd = handle;
    plan.op = GuardPlan::Op::kIoctl;
    plan.request = GPIOHANDLE_SET_LINE_VALUES_IOCTL;
    gpiohandle_data rest{};
    // The request covers a single line, so only the first value counts; the others stay zero.
    rest.values[0] = static_cast<uint8_t>(level(false));
    const auto* bytes = reinterpret_cast<const uint8_t*>(&rest);
    plan.bytes.assign(bytes, bytes + sizeof rest);
    return plan;
  }
  // Also the plan of a driver that is not open. The CHIP:LINE string travels in serial_port.
  plan.kind = GuardPlan::Kind::kReopen;
  plan.settings.method = PttMethod::kGpio;
  plan.settings.serial_port = port_;
  plan.settings.invert = invert_;
  return plan;
}

// The line goes before the chip it belongs to. Both pointers are cleared, so a second call, such
// as the destructor's, does nothing.
void GpioPtt::close() {
  if (line_) {
    // Many boards keep a released output at its last level: put it at rest
    // before letting it go.
    (void)system_.set_value(line_, level(false));
    system_.release(line_);
    line_ = nullptr;
  }
  if (chip_) {
    system_.close_chip(chip_);
    chip_ = nullptr;
  }
}

}  // namespace ptt
