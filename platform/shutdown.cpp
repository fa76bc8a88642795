/*
 * Keeps the pending cleanups in one process-wide list; whichever way they are run, an entry leaves
 * the list before it is called, which limits it to one run.
 */
#include "platform/shutdown.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace platform {
namespace {

struct Registered {
  CleanupId id;
  Cleanup fn;
};

std::vector<Registered>& registered() {
  static std::vector<Registered> list;
  return list;
}

CleanupId last_id = 0;

}  // namespace

CleanupId register_cleanup(Cleanup fn) {
  const CleanupId id = ++last_id;
  if (fn) registered().push_back({id, std::move(fn)});
  return id;
}

void run_cleanup(CleanupId id) {
  std::vector<Registered>& list = registered();
  const auto it = std::find_if(list.begin(), list.end(), [id](const Registered& r) { return r.id == id; });
  if (it == list.end()) return;
  // Off the list before it runs: one that fails or re-enters never runs twice.
  const Cleanup fn = std::move(it->fn);
  list.erase(it);
  fn();
}

void run_cleanups() {
  std::vector<Registered>& list = registered();
  // The list is looked at afresh each round, so a cleanup registered by a running one runs too.
  while (!list.empty()) {
    const Cleanup fn = std::move(list.back().fn);
    list.pop_back();
    fn();
  }
}

void exit_with_cleanup(int status) {
  run_cleanups();
  // _Exit() skips static destructors and atexit handlers, so buffered output is flushed here.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace platform
