#pragma once
// Ways out of the program that must leave everything in order: a signal from
// outside (acted on by the stop watcher) or a fatal error runs the registered
// cleanups (terminal restored, files completed, transmitter unkeyed) once.
namespace platform {

using Cleanup = void (*)();

// Cleanups run in reverse order of registration.
void register_cleanup(Cleanup fn);
// Runs the cleanups now (each at most once per process).
void run_cleanups();
// Runs the cleanups and ends the process with this status.
[[noreturn]] void exit_with_cleanup(int status);

}  // namespace platform
