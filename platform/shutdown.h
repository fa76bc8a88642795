#pragma once
// Ways out of the program that must leave everything in order: a signal from
// outside (SIGTERM, SIGHUP, SIGINT) or a fatal error runs the registered
// cleanups (terminal restored, files completed, transmitter unkeyed) once.
namespace platform {

using Cleanup = void (*)();

// Cleanups run in reverse order of registration.
void register_cleanup(Cleanup fn);
// Installs the handlers for SIGTERM, SIGHUP and SIGINT; they only set a flag.
void install_signal_handlers();
// Nonzero (the signal number) once a stop has been asked for.
int stop_requested();
// If a stop has been asked for: runs the cleanups and ends the process with
// status 128 + signal number. Called from the clock's ticks and key waits.
void check_stop();
// Runs the cleanups now (each at most once per process).
void run_cleanups();
// Runs the cleanups and ends the process with this status.
[[noreturn]] void exit_with_cleanup(int status);

}  // namespace platform
