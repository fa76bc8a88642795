#include "platform/audio/server_names.h"

#include <pulse/pulseaudio.h>

#include <chrono>

namespace audio {
namespace {

using Clock = std::chrono::steady_clock;

struct Query {
  std::vector<ServerOutput> outputs;
  bool done = false;
};

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* q = static_cast<Query*>(userdata);
  if (eol != 0) {
    q->done = true;
    return;
  }
  if (info && info->name) q->outputs.push_back({info->name, info->description ? info->description : ""});
}

// Runs the loop once, waiting at most until the deadline; false once it has passed.
bool step(pa_mainloop* loop, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  if (pa_mainloop_prepare(loop, static_cast<int>(left)) < 0) return false;
  if (pa_mainloop_poll(loop) < 0) return false;
  return pa_mainloop_dispatch(loop) >= 0;
}

}  // namespace

std::vector<ServerOutput> pulse_outputs(int timeout_ms) {
  Query q;
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return {};
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "mthell");
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
    while ((state = pa_context_get_state(context)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state) &&
           step(loop, deadline)) {
    }
    if (state == PA_CONTEXT_READY) {
      if (pa_operation* op = pa_context_get_sink_info_list(context, on_sink, &q)) {
        while (!q.done && pa_operation_get_state(op) == PA_OPERATION_RUNNING && step(loop, deadline)) {
        }
        if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
        pa_operation_unref(op);
      }
    }
    pa_context_disconnect(context);
  }
  if (context) pa_context_unref(context);
  pa_mainloop_free(loop);
  if (!q.done) q.outputs.clear();
  return q.outputs;
}

std::vector<std::string> server_names(const std::string& driver, const std::vector<std::string>& sdl_names) {
  std::vector<std::string> names(sdl_names.size());
  if (driver != "pulseaudio" && driver != "pipewire") return names;
  std::vector<ServerOutput> outputs = pulse_outputs();
  for (size_t i = 0; i < sdl_names.size(); ++i) {
    for (ServerOutput& out : outputs) {
      if (out.name.empty() || out.description != sdl_names[i]) continue;
      names[i] = out.name;
      out.name.clear();  // taken: the next device of this description gets the next output
      break;
    }
  }
  return names;
}

}  // namespace audio
