#pragma once
// Playback straight to a PulseAudio server (or PipeWire's PulseAudio
// service) through a stream of our own, served by a thread of its own.
//
// The program's own thread writes to the stream in large blocks (the
// latency less its low mark: 30 ms at the default 50 ms), and sleeps in
// between until the time the queue will have fallen to the low mark: one
// wake-up of the program and one of the stream's thread per block. The
// queue's depth is reckoned from the server's own count of what it has
// played (asked for a few times a second, along with a block) and the time
// since; the server's own asks for audio come only every 200 ms. At the
// default latency that is some 40 wake-ups a second of each thread. (SDL's
// PulseAudio output fills a small buffer per callback and wakes its thread
// several hundred times a second.)
//
// The stream's thread never waits on the server, and neither does stop(): a
// server that freezes or dies costs the notice and nothing else.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/server_names.h"

namespace audio {

class PulsePlayback {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Phase { kStarting, kPlaying, kFailed };
  // What a write or a drain came to.
  enum class Outcome {
    kDone,
    kLost,   // the stream or the connection failed: error() says why
    kStuck,  // the server stopped answering
  };

  PulsePlayback() = default;
  ~PulsePlayback();
  PulsePlayback(const PulsePlayback&) = delete;
  PulsePlayback& operator=(const PulsePlayback&) = delete;

  // Connects and opens a stream on the sink `query` names (its description
  // or the server's name, whole or a unique part, case ignored; empty: the
  // server's default sink), at the sink's own rate and channel layout, with
  // `latency_ms` of audio at most between a write and the air. Returns at
  // once: the connection comes up on the stream's thread.
  void start(const std::string& query, int latency_ms);
  // Waits until the stream plays or the start failed, at most `limit`.
  Phase await_start(std::chrono::milliseconds limit);
  Phase phase() const;
  // Why it failed, one line: "no audio output device is called ...",
  // "\"Rig\" was disconnected", "cannot reach the sound server: ...".
  std::string error() const;
  // The start failed before a server answered at all.
  bool no_server() const;

  // The sink, once playing: its description (what SDL lists it by), rate and channels.
  std::string device_name() const;
  uint32_t rate_hz() const;
  int channels() const;
  // The program's thread from here on.

  // Takes the stream once it plays: true when it does.
  bool ready();
  // Frames of one block written at a time.
  uint32_t block_frames() const { return block_frames_; }

  // Queues mono frames (every channel gets the same). Once the latency is
  // full they go to the server as one block, and the write waits until the
  // queue is down to the low mark. Returns kDone with at most the latency
  // queued.
  Outcome write(std::span<const int16_t> frames);
  // Sends what is held back, and lets the server play everything out of
  // the sink's own buffer too.
  Outcome drain();
  // After a drain: the stream runs dry until the next write, which starts
  // the signal whole again (no underrun counted meanwhile).
  void rest();
  // Audio ahead of the air now, in frames: sent and not yet played, and
  // held back for the next block.
  double queued_frames() const;
  // The sink's own buffer, as the server last said.
  double sink_ms() const;
  // Times the server ran out of audio while the signal went on.
  uint64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }

  // Ends the stream and the connection; never waits on the server.
  void stop();

 private:
  static void on_context(pa_context* c, void* self);
  static void on_server_info(pa_context* c, const pa_server_info* info, void* self);
  static void on_sink(pa_context* c, const pa_sink_info* info, int eol, void* self);
  static void on_stream(pa_stream* s, void* self);
  static void on_started(pa_stream* s, void* self);
  static void on_underflow(pa_stream* s, void* self);
  static void on_timing(pa_stream* s, int success, void* self);
  void connect_stream();
  void fail(const std::string& why, bool no_server = false);
  void ask_timing();  // loop's lock held

  // The program's thread; mutex_ held.
  double queued_locked(Clock::time_point now) const;
  // Sends the first `count` frames held back.
  bool send_pending(size_t count);
  Outcome wait_until_queued(double frames, bool draining);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::string query_;
  int latency_ms_ = 0;

  // The stream's thread writes these under mutex_ (and the loop's lock); the
  // program's thread reads them under mutex_ and waits on changed_.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Phase phase_ = Phase::kStarting;
  bool no_server_ = false;
  std::string error_;
  std::string description_;
  uint32_t rate_hz_ = 0;
  int channels_ = 0;
  // The server's last count: frames it had taken from the stream, the
  // sink's buffer then, whether it played, and when the answer came.
  bool timed_ = false;
  uint64_t read_frames_ = 0;
  double sink_frames_ = 0;
  bool playing_ = false;
  Clock::time_point timed_at_{};
  bool asked_ = false;  // a count is on its way
  Clock::time_point asked_at_{};

  std::atomic<bool> quiet_{true};  // draining or resting: running dry is no underrun
  std::atomic<uint64_t> underruns_{0};

  // The program's thread's own.
  uint64_t latency_frames_ = 0;
  uint64_t low_frames_ = 0;  // the queue's low mark: a block is written when it falls there
  uint32_t block_frames_ = 0;
  uint64_t written_ = 0;  // frames sent to the server
  std::vector<int16_t> pending_;  // mono frames held back for the next block
  std::vector<int16_t> interleaved_;

  // The stream's thread's own while it searches.
  bool reached_ = false;  // a server answered
  std::string default_sink_;
  std::string sink_name_;
  pa_sample_spec format_{};
  pa_channel_map map_{};
  struct Listing {
    std::vector<ServerName> sinks;
    std::vector<pa_sample_spec> formats;
    std::vector<pa_channel_map> maps;
  };
  std::unique_ptr<Listing> listing_;
};

}  // namespace audio
