/*
 * Fetches device names from a PulseAudio server through a private main loop driven on the caller's
 * thread. The callbacks run only inside that loop's iterations, so the Listing on the stack needs
 * no lock. Connecting comes first, then one list request, polled until its end mark or the
 * deadline.
 */
#include "platform/audio/server_names.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <thread>

namespace audio {

namespace {

// A server that does not answer (frozen, or none) costs at most this.
constexpr auto kAnswerLimit = std::chrono::milliseconds(500);
constexpr auto kPollStep = std::chrono::milliseconds(2);

struct Listing {
  std::vector<ServerName> names;
  bool done = false;
};

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* user) {
  auto* l = static_cast<Listing*>(user);
  // A positive eol marks the end of the list, a negative one an error; either ends the wait.
  if (eol != 0 || !info) {
    l->done = true;
    return;
  }
  l->names.push_back({info->name ? info->name : "", info->description ? info->description : ""});
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* user) {
  auto* l = static_cast<Listing*>(user);
  if (eol != 0 || !info) {
    l->done = true;
    return;
  }
  if (info->monitor_of_sink != PA_INVALID_INDEX) return;
  l->names.push_back({info->name ? info->name : "", info->description ? info->description : ""});
}

}  // namespace

std::vector<ServerName> sound_server_names(bool inputs) {
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return {};
  pa_context* ctx = pa_context_new(pa_mainloop_get_api(loop), "mthell");
  Listing listing;
  const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
  auto step = [&] {
    // Does not block, so a silent server cannot keep the deadline from being checked.
    pa_mainloop_iterate(loop, 0, nullptr);
    // One deadline covers both waits: after 400 ms of connecting, about 100 ms remain for the
    // list.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kPollStep);
    return true;
  };
  if (ctx && pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    pa_context_state_t state = pa_context_get_state(ctx);
    while (PA_CONTEXT_IS_GOOD(state) && state != PA_CONTEXT_READY && step()) state = pa_context_get_state(ctx);
    if (state == PA_CONTEXT_READY) {
      pa_operation* op = inputs ? pa_context_get_source_info_list(ctx, on_source, &listing)
                                : pa_context_get_sink_info_list(ctx, on_sink, &listing);
      while (op && !listing.done && pa_operation_get_state(op) == PA_OPERATION_RUNNING && step()) {
      }
      if (op) pa_operation_unref(op);
    }
    pa_context_disconnect(ctx);
  }
  // The context uses the loop's API, so it is released first.
  if (ctx) pa_context_unref(ctx);
  pa_mainloop_free(loop);
  // Entries received before a timeout are dropped rather than returned as a partial list.
  if (!listing.done) return {};
  return listing.names;
}

}  // namespace audio
