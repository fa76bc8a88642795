#pragma once
// Keying the transmitter around the signal. The console marks each stretch of
// signal (a character, the identification, the tune-up); the installed
// transmitter control keys the rig before it and lets go after it.
#include <cstdint>

namespace platform {

class Transmitter {
 public:
  virtual ~Transmitter() = default;
  // Signal is about to start: key the rig if it is not keyed, and let the
  // lead time pass (in silence, through platform::delay) before returning.
  virtual void begin_signal() = 0;
  // The stretch of signal has been rendered; the rig may be let go later.
  virtual void end_signal() = 0;
  // The stretch of signal was cut short by the operator, or nothing more is
  // coming for a while (the repeating CQ listens): the rig may be let go as
  // soon as the last tone has died away and the tail has passed, not held
  // through a pause for more signal.
  virtual void abort_signal() { end_signal(); }
  // Sending is held (the transmit time-out ended a keying): what waits to be
  // sent is kept, and nothing more is taken until the operator goes on.
  virtual bool held() const { return false; }
  // The operator goes on: sending may start again.
  virtual void go_on() {}
};

// nullptr: no transmitter control (VOX or none), begin/end do nothing.
void install_transmitter(Transmitter* t);
void begin_signal();
void end_signal();
void abort_signal();
bool transmit_held();
void go_on_transmitting();

}  // namespace platform
