#include "platform/shutdown.h"

#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

std::array<Cleanup, 16> cleanups{};
int n_cleanups = 0;
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void on_stop_signal(int signo) { stop_signal = signo; }

}  // namespace

void register_cleanup(Cleanup fn) {
  if (fn && n_cleanups < static_cast<int>(cleanups.size())) cleanups[n_cleanups++] = fn;
}

void install_signal_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking read returns so the flag is seen
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaction(sig, &sa, nullptr);
  // Past a file-size limit a write fails like a full disk, and the output that
  // hit it says so once; the signal would end the program mid-transmission.
  std::signal(SIGXFSZ, SIG_IGN);
}

int stop_requested() { return stop_signal; }

void run_cleanups() {
  // Take each cleanup off the list before running it: one that fails or
  // re-enters never runs twice.
  while (n_cleanups > 0) {
    const Cleanup fn = cleanups[--n_cleanups];
    fn();
  }
}

void check_stop() {
  if (stop_signal == 0) return;
  const int signo = stop_signal;
  exit_with_cleanup(128 + signo);
}

void exit_with_cleanup(int status) {
  run_cleanups();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace platform
