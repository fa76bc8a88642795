#pragma once
// Signals from outside. Every signal whose default would end the program is
// caught and only noted, so that the program ends in order at its next tick
// (transmitter unkeyed, files completed): HUP, INT, QUIT, TERM, USR1, USR2,
// ALRM, the faults when another process sends them (SEGV, BUS, ILL, FPE,
// TRAP, SYS, ABRT), STKFLT, XCPU, VTALRM, PROF, IO, PWR and the real-time
// signals. The stops of job control (TSTP, TTIN, TTOU) are noted too, so
// that the transmitter can be let go before the program stops. PIPE is
// ignored (as XFSZ is from the start, process_setup.h): a write that fails
// is an error like any other. A signal that was ignored when the program
// started (nohup) stays ignored.
//
// A fault of the program's own (the kernel raises SEGV, BUS, ILL, FPE, TRAP
// or SYS for it) cannot be gone on from: the disposition found at start
// (the default, or a sanitizer's report) takes over, and the transmitter's
// guard process unkeys the rig.
#include <signal.h>

namespace platform {

// Installs the handlers; a second call does nothing.
void install_signal_handlers();
// The ending signal that came first, 0 while none has come.
int stop_requested();
// The stop signal (SIGTSTP, SIGTTIN or SIGTTOU) waiting to be acted on, 0
// when none; take_pause_request() also clears it.
int pause_requested();
int take_pause_request();
// Stops the process as the stop signal's default does, and returns once it
// continues (SIGCONT); at once in a process group that no shell controls any
// more, where the kernel discards such stops.
void stop_process(int signo);

// While one lives, the calling thread takes no signal from outside, and the
// threads it starts meanwhile inherit that: they leave the signals to the
// main thread, whose waits they are meant to cut short, and their own system
// calls are never interrupted by one.
class SignalsBlocked {
 public:
  SignalsBlocked();
  ~SignalsBlocked();
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace platform
