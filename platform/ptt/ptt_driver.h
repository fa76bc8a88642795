#pragma once
// One way of keying the transmitter: a CAT command through Hamlib, a line of
// a serial port, a GPIO pin of a CM108 sound card or of the computer. The
// keyer decides when; a driver only switches.
#include <optional>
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

  // The program is alive: a driver with a guard tells it so.
  virtual void alive() {}

  // The rig's PTT as the rig itself reports it: nullopt when this way of
  // keying cannot tell (error empty) or the rig did not answer (error set).
  virtual std::optional<bool> read_ptt(std::string& error) {
    error.clear();
    return std::nullopt;
  }

  // The rig's PTT, asked to see that the rig still answers and agrees.
  enum class Answer {
    kKeyed,
    kUnkeyed,
    kCannotTell,  // this way of keying cannot read the rig back
    kBusy,        // the answer is still outstanding: ask again later
    kFailed,      // the rig did not answer (why in error)
  };
  // This one waits for the rig; a driver with a deadline (deadline_driver.h)
  // never waits: it asks, and says on a later call what came back.
  virtual Answer ask_ptt(std::string& error) {
    const std::optional<bool> keyed = read_ptt(error);
    if (keyed) return *keyed ? Answer::kKeyed : Answer::kUnkeyed;
    return error.empty() ? Answer::kCannotTell : Answer::kFailed;
  }

  // After a switch that failed or missed its deadline, the rig may be keyed.
  enum class Settling {
    kUnkeyed,  // it has let go, and reads unkeyed where it can tell
    kBusy,     // the answer is still outstanding: ask again later
    kFailed,   // it did not let go, or cannot be reached (why in error)
  };
  // Asks the rig to let go, on a new connection when the old one is gone,
  // and confirms that it has. This one waits for the rig; a driver with a
  // deadline (deadline_driver.h) never waits for one that does not answer.
  virtual Settling settle(std::string& error) {
    if (!set_ptt(false, error)) {
      close();
      // Opening leaves the rig unkeyed.
      if (!open(error)) return Settling::kFailed;
    }
    const std::optional<bool> keyed = read_ptt(error);
    if (!keyed && !error.empty()) return Settling::kFailed;
    if (keyed && *keyed) {
      error = "PTT: " + where() + " still reads keyed after PTT off";
      return Settling::kFailed;
    }
    return Settling::kUnkeyed;
  }
};

}  // namespace ptt
