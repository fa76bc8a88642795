#pragma once
// The keying of the transmitter for one run of the program, set up from the
// command line's settings: the driver, the keyer installed as the console's
// transmitter control, the mark on the screen, an optional event log, and the
// cleanup that unkeys on every way out.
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
// then says once, on stderr, what went wrong while running.
void stop_ptt();

}  // namespace ptt
