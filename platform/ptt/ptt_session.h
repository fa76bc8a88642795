#pragma once
// The keying of the transmitter for one run of the program, set up from the
// command line's settings: the driver, the keyer installed as the console's
// transmitter control, the mark on the screen, an optional event log, and the
// cleanup that unkeys on every way out.
#include <functional>
#include <string>

#include "platform/ptt/ptt_settings.h"
#include "platform/sample_clock.h"

namespace ptt {

// Nothing happens for PttMethod::kNone. Otherwise the rig is reached and
// unkeyed, and a cleanup is registered that unkeys and closes it: register
// it before the outputs' cleanup, so that the queued audio plays out before
// the rig is let go.
//
// Returns false only when the event log cannot be written (a usage error).
// A rig that cannot be reached does not stop the run: `warning` gets one line
// for the user, the run goes on without keying, and the mark shows "PTT?".
bool start_ptt(const PttSettings& settings, platform::SampleClock& clock, std::string& error,
               std::string& warning);

// True when a PTT method was set up (even one that failed).
bool ptt_in_use();

// The normal end, after the last signal: while keyed, lets the last tone die
// away and the tail pass (rendering silence), so that draining the audio
// after it puts everything on the air while still keyed.
void wind_down_ptt();

// The event log's failure ("cannot write ptt.log: No space left on device"),
// empty while all is well or without a log.
std::string log_failure();

// Unkeys the rig and closes it; the mark goes (a failure's "PTT?" stays).
// Safe to call any number of times; the registered cleanup calls it too and
// then says once, on stderr, when the rig's state is left unknown.
void stop_ptt();

// Whether the sound card plays, asked on every tick: while it does not, the
// rig is let go after its tail; once it plays again, keying goes on.
void watch_sound_card(std::function<bool()> playing);

// A line about the keying as it happens (the rig lost or back, the guard's
// doing, the time-out), once each; empty when nothing new happened.
std::string take_ptt_notice();

// The keying's state in a word or two for the status row: empty while all is
// well, "lost" while the rig's state is not known, "no guard" ...
std::string keying_state();

// The run ended with the rig's state not known: the last PTT off was not
// confirmed.
bool ptt_left_unsure();

// Whether the rig is keyed now (on the program's thread).
bool ptt_keyed();

}  // namespace ptt
