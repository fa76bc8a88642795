#pragma once
// Capture straight from a PulseAudio server (or PipeWire's PulseAudio
// service), on a thread of its own: every block the server sends is taken as
// it arrives, so the capture keeps the source's rate whatever else the
// process plays. (SDL's PulseAudio capture takes one block per wake-up and
// falls behind, losing whole seconds, when a low-latency output runs beside
// it on the same card.)
//
// Nothing here waits on the server: start() returns at once and the
// connection, the search for the source and the stream come up on the
// capture's thread; phase() says how far it got. A server that freezes or
// dies costs nothing but the notice; stop() never waits for it.
#include <pulse/pulseaudio.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/capture_state.h"
#include "platform/audio/server_names.h"

namespace audio {

class PulseCapture {
 public:
  enum class Phase { kStarting, kCapturing, kFailed };

  PulseCapture() = default;
  ~PulseCapture();
  PulseCapture(const PulseCapture&) = delete;
  PulseCapture& operator=(const PulseCapture&) = delete;

  // Connects and captures from the source `query` names (its description or
  // the server's name, whole or a unique part, case ignored; empty: the
  // server's default source), at the source's own rate and channel count,
  // into a ring of `ring_seconds`.
  void start(const std::string& query, uint32_t ring_seconds);
  Phase phase() const;
  // Why it failed, one line: "no audio input device is called ...",
  // "\"RX_Source\" was disconnected", "cannot reach the sound server: ...".
  std::string error() const;
  // The source, once capturing: its description (what SDL lists it by).
  std::string device_name() const;
  uint32_t rate_hz() const;
  int channels() const;
  // What the source delivered; valid while capturing, until stop().
  CaptureState& state() { return state_; }
  // Frames the server has taken from the source for this stream (the
  // server's write position), as of the last refresh_server_count().
  uint64_t server_frames() const;
  // The frames the capture had delivered when the server gave that count.
  uint64_t delivered_at_server_count() const;
  // Asks the server for its count; the answer comes on the capture thread.
  void refresh_server_count();

  // Ends the capture and the connection; never waits on the server.
  void stop();

 private:
  static void on_context(pa_context* c, void* self);
  static void on_server_info(pa_context* c, const pa_server_info* info, void* self);
  static void on_source(pa_context* c, const pa_source_info* info, int eol, void* self);
  static void on_stream(pa_stream* s, void* self);
  static void on_read(pa_stream* s, size_t bytes, void* self);
  static void on_timing(pa_stream* s, int success, void* self);
  void connect_stream();
  void fail(const std::string& why);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::string query_;
  uint32_t ring_seconds_ = 2;
  CaptureState state_;

  // Written on the capture thread under the loop's lock, read under mutex_.
  mutable std::mutex mutex_;
  Phase phase_ = Phase::kStarting;
  std::string error_;
  std::string description_;
  uint32_t rate_hz_ = 0;
  int channels_ = 0;
  uint64_t server_frames_ = 0;
  uint64_t delivered_at_count_ = 0;

  // The capture thread's own while it searches.
  std::string default_source_;
  std::string source_name_;
  pa_sample_spec format_{};
  struct Listing {
    std::vector<ServerName> sources;  // the server's name and description of each input
    std::vector<pa_sample_spec> formats;
  };
  std::unique_ptr<Listing> listing_;
};

}  // namespace audio
