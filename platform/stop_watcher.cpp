#include "platform/stop_watcher.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/shutdown.h"
#include "platform/signals.h"

namespace platform {
namespace {

std::array<PauseHook*, 8> hooks{};
size_t n_hooks = 0;

std::unique_ptr<StopWatcher> watcher;

// Ends the run for an ending signal that has come.
void end_if_asked() {
  if (const int signo = stop_requested()) exit_with_cleanup(128 + signo);
}

// Lets ms of real time pass, cut short by any signal that asks for action.
void wait_real_time(int ms) {
  using std::chrono::steady_clock;
  const auto until = steady_clock::now() + std::chrono::milliseconds(ms);
  while (stop_requested() == 0 && pause_requested() == 0) {
    const auto now = steady_clock::now();
    if (now >= until) return;
    std::this_thread::sleep_for(std::min<steady_clock::duration>(until - now, std::chrono::milliseconds(10)));
  }
}

}  // namespace

void add_pause_hook(PauseHook* hook) {
  if (!hook || n_hooks == hooks.size()) return;
  if (std::find(hooks.begin(), hooks.begin() + n_hooks, hook) != hooks.begin() + n_hooks) return;
  hooks[n_hooks++] = hook;
}

void StopWatcher::on_tick() {
  for (;;) {
    end_if_asked();
    const int signo = take_pause_request();
    if (signo == 0) return;
    pause(signo);
  }
}

void StopWatcher::pause(int signo) {
  // What is queued for the sound card goes on the air while still keyed;
  // then the card plays silence, and nothing of the signal is left to sound
  // when the program continues.
  clock_.rest();
  for (size_t i = n_hooks; i-- > 0;) hooks[i]->before_pause();
  end_if_asked();
  stop_process(signo);
  int wait_ms = 0;
  for (size_t i = 0; i < n_hooks; ++i) wait_ms = std::max(wait_ms, hooks[i]->after_pause());
  wait_real_time(wait_ms);
}

void act_on_stops() {
  if (watcher) watcher->on_tick();
}

void watch_for_stops(SampleClock& clock) {
  install_signal_handlers();
  if (watcher) return;
  watcher = std::make_unique<StopWatcher>(clock);
  clock.add_listener(watcher.get());
}

}  // namespace platform
