#pragma once
// `mthell send`: text sent exactly as the transmit loop would send it, without
// the console.
#include "app/options.h"
#include "app/send_input.h"

// Sends the input through the started station (the installed ports and
// clock); returns the exit status. Paced (the clock keeps to real time),
// the wait for a stream's next character is the console's idle wait, so the
// transmitter's hang time runs as at the console; unpaced, program time stands
// still while the stream has nothing.
int send_text(const Options& options, SendInput& input, bool paced);

// Ends send's progress line on the terminal, if one is showing, so that what
// is said next on stderr starts a line of its own.
void end_progress_line();
