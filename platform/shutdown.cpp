#include "platform/shutdown.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

std::array<Cleanup, 16> cleanups{};
int n_cleanups = 0;

}  // namespace

void register_cleanup(Cleanup fn) {
  if (fn && n_cleanups < static_cast<int>(cleanups.size())) cleanups[n_cleanups++] = fn;
}

void run_cleanups() {
  // Take each cleanup off the list before running it: one that fails or
  // re-enters never runs twice.
  while (n_cleanups > 0) {
    const Cleanup fn = cleanups[--n_cleanups];
    fn();
  }
}

void exit_with_cleanup(int status) {
  run_cleanups();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace platform
