#pragma once
// One way of keying the transmitter: a CAT command through Hamlib, a line of
// a serial port, a GPIO pin of a CM108 sound card or of the computer. The
// keyer decides when; a driver only switches.
#include <string>

#include "platform/ptt/guard_plan.h"

namespace ptt {

class PttDriver {
 public:
  virtual ~PttDriver() = default;
  // Reaches the rig and leaves it unkeyed. On failure false, one line in error.
  virtual bool open(std::string& error) = 0;
  // Keys (true) or unkeys the transmitter. On failure false, one line in error.
  virtual bool set_ptt(bool on, std::string& error) = 0;
  // Unkeys and lets the rig go; safe to call at any time, any number of times.
  virtual void close() = 0;
  // The rig in words, for messages ("rig model 2 at localhost:4532").
  virtual std::string where() const { return "the rig"; }
  // How a process of its own unkeys the rig when this program has died with
  // it keyed; asked after a successful open(). A driver whose rig stays
  // keyed when the program dies must offer a plan (guard_plan.h).
  virtual GuardPlan guard_plan() const { return {}; }
};

}  // namespace ptt
