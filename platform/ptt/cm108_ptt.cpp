/*
 * Keys a transmitter through one GPIO pin of a CM108-family sound card by writing HID reports to
 * its hidraw node. open() finds the node if none was given and sets the unkeyed level; set_ptt()
 * and close() go through the same drive(), which applies the inversion. guard_plan() hands out the
 * unkeying report as plain bytes.
 */
#include "platform/ptt/cm108_ptt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/ptt/cm108_discovery.h"
#include "platform/ptt/device_access.h"
#include "platform/ptt/ptt_settings.h"

namespace ptt {

// The third byte holds the level and the fourth the mask of pins to drive: GPIO3 high gives {0, 0,
// 4, 4, 0}, low {0, 0, 0, 4, 0}. gpio must be at least 1, or the shift count is negative; open()
// checks this.
Cm108Report cm108_report(int gpio, bool high) {
  const auto bit = static_cast<uint8_t>(1u << (gpio - 1));
  return {0, 0, static_cast<uint8_t>(high ? bit : 0), bit, 0};
}

Cm108Ptt::Cm108Ptt(std::string node, int gpio, bool invert, std::string sound_card)
    : node_(std::move(node)), gpio_(gpio), invert_(invert), sound_card_(std::move(sound_card)) {}

Cm108Ptt::~Cm108Ptt() { close(); }

std::string Cm108Ptt::where() const { return "GPIO" + std::to_string(gpio_) + " of " + node_; }

int Cm108Ptt::drive(bool on) {
  const Cm108Report report = cm108_report(gpio_, on != invert_);
  ssize_t n;
  do {
    n = ::write(fd_, report.data(), report.size());
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(report.size())) return 0;
  // A hidraw node takes a report whole or not at all.
  if (n >= 0) errno = EIO;
  return -1;
}

bool Cm108Ptt::open(std::string& error) {
  close();
  if (gpio_ < 1 || gpio_ > kCm108Gpios) {
    error = "PTT: a CM108 sound card has GPIO1 to GPIO" + std::to_string(kCm108Gpios) + ", not GPIO" +
            std::to_string(gpio_);
    return false;
  }
  // A node found here stays in node_, so a later open() uses it again without searching.
  if (node_.empty() && !find_cm108_node(sound_card_, node_, error)) return false;
  fd_ = ::open(node_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) {
    // Saved at once, since building the message may change errno.
    const int err = errno;
    error = "PTT: cannot open " + node_ + ": " + std::strerror(err);
    if (err == EACCES || err == EPERM) error += " " + access_hint(node_, "audio");
    return false;
  }
  if (drive(false) != 0) {
    const int err = errno;
    error = "PTT: " + where() + " did not take the unkeyed level: " + std::strerror(err) +
            " (is it the hidraw node of a CM108 sound card?)";
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

bool Cm108Ptt::set_ptt(bool on, std::string& error) {
  if (fd_ < 0) {
    error = "PTT: " + (node_.empty() ? std::string("the CM108 sound card") : node_) + " is not open";
    return false;
  }
  if (drive(on) == 0) return true;
  const int err = errno;
  error = "PTT: " + where() + " did not take PTT " + (on ? "on" : "off") + ": " + std::strerror(err);
  if (err == ENODEV) error += " (was the sound card unplugged?)";
  return false;
}

GuardPlan Cm108Ptt::guard_plan() const {
  GuardPlan plan;
  if (fd_ < 0) return plan;
  plan.kind = GuardPlan::Kind::kDevice;
  plan.fd = fd_;
  plan.op = GuardPlan::Op::kWrite;
  // Passing invert_ as the level equals drive(false).
  const Cm108Report report = cm108_report(gpio_, invert_);  // the unkeyed level
  plan.bytes.assign(report.begin(), report.end());
  return plan;
}

void Cm108Ptt::close() {
  if (fd_ < 0) return;
  (void)drive(false);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace ptt
