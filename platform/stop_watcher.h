#pragma once
// The one place where signals from outside are acted on: a listener on the
// sample clock, whose ticks come about every 10 ms of audio in every wait of
// every mode (a character, a key wait, the lead, an idle column).
//
// An ending signal runs the cleanups and ends the process with 128 + its
// number. A stop (TSTP, TTIN, TTOU) first lets the sinks play out what they
// hold and fall silent, then lets each pause hook give up what must not be
// held while the program stands still (the transmitter, the terminal), and
// stops; when the program continues, the hooks take them back (the
// transmitter keyed again) and the run goes on after the longest real-time
// wait a hook asks for (the transmitter's lead). Program time does not move
// over the stop: the recordings go on as if there had been none.
#include "platform/sample_clock.h"

namespace platform {

class PauseHook {
 public:
  virtual ~PauseHook() = default;
  // The program is about to stop.
  virtual void before_pause() = 0;
  // The program runs again; returns the ms of real time that must pass before
  // the run goes on, 0 for none.
  virtual int after_pause() = 0;
};

// Hooks are told of a stop in reverse order of registration and of the
// continue in order of registration.
void add_pause_hook(PauseHook* hook);

class StopWatcher final : public TickListener {
 public:
  explicit StopWatcher(SampleClock& clock) : clock_(clock) {}
  // Acts on what has come since the last tick.
  void on_tick() override;

 private:
  void pause(int signo);

  SampleClock& clock_;
};

// Installs the signal handlers and the program's one watcher on its clock.
void watch_for_stops(SampleClock& clock);

// Acts on a signal now, as the watcher does at a tick: for a wait in which
// no audio is rendered and so no tick comes (send waiting for its input
// while program time stands still). Nothing before watch_for_stops().
void act_on_stops();

}  // namespace platform
