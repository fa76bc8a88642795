#pragma once
// Ways out of the program that must leave everything in order: a signal from
// outside (acted on by the stop watcher) or a fatal error runs the registered
// cleanups (terminal restored, files completed, transmitter unkeyed) once.
//
// A cleanup is any callable, so that it can hold what it completes (a run's
// own outputs, made where the run starts) instead of reaching it through
// pointers at file scope. One made by a ScopedCleanup belongs to the scope
// that made it: it runs on every way out while the scope lasts, and when the
// scope ends if no way out ran it first.
#include <cstdint>
#include <functional>

namespace platform {

using Cleanup = std::function<void()>;
using CleanupId = uint64_t;

// Cleanups run in reverse order of registration. The id names the cleanup
// while it has not run.
CleanupId register_cleanup(Cleanup fn);
// Runs that cleanup now, if it has not run yet.
void run_cleanup(CleanupId id);
// Runs the cleanups now (each at most once per registration).
void run_cleanups();
// Runs the cleanups and ends the process with this status.
[[noreturn]] void exit_with_cleanup(int status);

class ScopedCleanup {
 public:
  explicit ScopedCleanup(Cleanup fn) : id_(register_cleanup(std::move(fn))) {}
  ~ScopedCleanup() { run_cleanup(id_); }
  ScopedCleanup(const ScopedCleanup&) = delete;
  ScopedCleanup& operator=(const ScopedCleanup&) = delete;

 private:
  CleanupId id_;
};

}  // namespace platform
