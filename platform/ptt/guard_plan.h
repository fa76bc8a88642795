#pragma once
// What a driver offers the guard process, so that the guard can unkey the
// rig by itself once the program has died with the rig keyed (killed,
// crashed): one write to or one ioctl on a device the guard inherits open (a
// serial line, a HID node), a rig that the guard reaches through Hamlib on a
// connection of its own held from the start (a rig daemon such as rigctld,
// which serves several), or the same driver opened anew from its settings
// once the program, and with it what it held, is gone (a GPIO line, which
// only one may hold; a rig on a serial line of its own). A driver whose rig
// falls unkeyed when the program's files close (a serial line of normal
// polarity, dropped by the kernel's hang-up on close) needs no guard.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ptt/ptt_settings.h"

namespace ptt {

struct GuardPlan {
  enum class Kind {
    kNone,    // no guard
    kDevice,  // one write or one ioctl on an open device
    kHamlib,  // a Hamlib rig, on a connection of the guard's own held from the start
    kReopen,  // the driver opened anew from settings (opening leaves it unkeyed)
  };
  enum class Op { kWrite, kIoctl };

  Kind kind = Kind::kNone;

  // kDevice: the device's descriptor in the program (the guard gets its own
  // copy of it), and what unkeys: `bytes` written to it, or the ioctl
  // `request` with a pointer to `bytes` as its argument.
  int fd = -1;
  Op op = Op::kWrite;
  unsigned long request = 0;
  std::vector<uint8_t> bytes;

  // kHamlib: the rig as the program reaches it.
  int rig_model = 0;
  std::string rig_port;

  // kReopen: the settings that make the same driver (only the method and
  // the fields of its own count).
  PttSettings settings;
};

// The plan as the guard's command-line arguments (the descriptor is not part
// of them: the guard finds the device on a descriptor of its own), and back.
std::vector<std::string> guard_arguments(const GuardPlan& plan);
bool parse_guard_arguments(const std::vector<std::string>& args, GuardPlan& plan, std::string& error);

}  // namespace ptt
