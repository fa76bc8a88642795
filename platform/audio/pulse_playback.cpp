#include "platform/audio/pulse_playback.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/audio/device_list.h"
#include "platform/signals.h"

namespace audio {

namespace {

using std::chrono::milliseconds;

// How often the server is asked how far it has played. Between its answers
// the queue is reckoned on from the time that has passed, for as long as an
// answer may take: a server that stops answering stops the reckoning, and
// the writes wait until the watchdog gives it up.
constexpr auto kCountInterval = milliseconds(200);
constexpr auto kDrainCountInterval = milliseconds(10);
constexpr auto kReckonAhead = milliseconds(400);
constexpr auto kAskAgain = milliseconds(1000);  // an answer that never came
// How long the writes may wait while the server plays nothing before it
// counts as stuck; a stream that has not started yet (a sink waking from
// suspend) gets longer.
constexpr auto kStallLimit = milliseconds(500);
constexpr auto kStartStallLimit = milliseconds(3000);
constexpr auto kLongestWait = milliseconds(100);
// After the last sample has left the stream, the sink's own buffer still
// holds it; a margin on top, so the end of the signal is heard.
constexpr auto kTailExtra = milliseconds(40);
constexpr double kAskEveryMs = 200;

// The queue's low mark, where the next block goes out: a block is what the
// latency leaves above it. The mark is the time a late wake-up of the
// program may take before the server runs dry: 40 % of the latency, and at
// least 20 ms (half the latency below 40 ms). At the default 50 ms a block
// is 30 ms.
double low_mark_ms(int latency_ms) {
  const double l = latency_ms;
  return std::max(0.4 * l, std::min(20.0, l / 2));
}

}  // namespace

PulsePlayback::~PulsePlayback() { stop(); }

void PulsePlayback::start(const std::string& query, int latency_ms) {
  stop();
  query_ = query;
  latency_ms_ = latency_ms;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    phase_ = Phase::kStarting;
    no_server_ = false;
    error_.clear();
    timed_ = false;
    asked_ = false;
  }
  reached_ = false;
  sink_name_.clear();
  written_ = 0;
  latency_frames_ = 0;
  pending_.clear();
  quiet_.store(true, std::memory_order_relaxed);
  // The audio goes to the server over the socket, not through shared
  // memory: the server hands every shared block back once it has played
  // it, and each of those is one more wake-up of the stream's thread. Set
  // once, at the first stream, which the program opens before it starts
  // any thread of its own; a user's own setting stays.
  static std::once_flag no_shared_memory;
  std::call_once(no_shared_memory, [] { ::setenv("PULSE_MEMPOOL_DISABLE", "1", 0); });
  loop_ = pa_threaded_mainloop_new();
  if (!loop_) {
    fail("cannot reach the sound server: out of memory", true);
    return;
  }
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "mthell");
  if (!context_) {
    fail("cannot reach the sound server: out of memory", true);
    return;
  }
  pa_context_set_state_callback(context_, on_context, this);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    fail(std::string("cannot reach the sound server: ") + pa_strerror(pa_context_errno(context_)), true);
    return;
  }
  // The stream's thread leaves signals to the main thread.
  const platform::SignalsBlocked signals_to_main;
  if (pa_threaded_mainloop_start(loop_) < 0) fail("cannot reach the sound server: no thread", true);
}

void PulsePlayback::stop() {
  if (loop_) {
    pa_threaded_mainloop_lock(loop_);
    if (stream_) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_started_callback(stream_, nullptr, nullptr);
      pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }
  if (context_) {
    pa_context_unref(context_);
    context_ = nullptr;
  }
  listing_.reset();
}

PulsePlayback::Phase PulsePlayback::await_start(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, limit, [&] { return phase_ != Phase::kStarting; });
  return phase_;
}

PulsePlayback::Phase PulsePlayback::phase() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return phase_;
}

std::string PulsePlayback::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

bool PulsePlayback::no_server() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return no_server_;
}

std::string PulsePlayback::device_name() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return description_;
}

uint32_t PulsePlayback::rate_hz() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rate_hz_;
}

int PulsePlayback::channels() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return channels_;
}

void PulsePlayback::fail(const std::string& why, bool no_server) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (phase_ == Phase::kFailed) return;
    phase_ = Phase::kFailed;
    error_ = why;
    no_server_ = no_server;
  }
  changed_.notify_all();
}

// The program's thread.

double PulsePlayback::queued_locked(Clock::time_point now) const {
  const double written = static_cast<double>(written_);
  if (!timed_) return written;  // nothing known to have played yet
  // What had reached the air when the server counted, and what has since:
  // the stream's audio while it plays, the sink's buffer in any case.
  const double rate = rate_hz_;
  const double since = std::chrono::duration<double>(std::min<Clock::duration>(now - timed_at_, kReckonAhead)).count();
  double played = static_cast<double>(read_frames_) - sink_frames_;
  played += playing_ ? since * rate : std::min(since * rate, sink_frames_);
  return written - std::clamp(played, 0.0, written);
}

double PulsePlayback::queued_frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queued_locked(Clock::now()) + static_cast<double>(pending_.size());
}

double PulsePlayback::sink_ms() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rate_hz_ == 0 ? 0.0 : sink_frames_ * 1000.0 / rate_hz_;
}

bool PulsePlayback::send_pending(size_t count) {
  count = std::min(count, pending_.size());
  if (count == 0) return true;
  const size_t ch = static_cast<size_t>(std::max(channels_, 1));
  interleaved_.resize(count * ch);
  // The same signal on every channel: the transmitter may hang on either.
  int16_t* o = interleaved_.data();
  if (ch == 2) {
    for (size_t i = 0; i < count; ++i) o[2 * i] = o[2 * i + 1] = pending_[i];
  } else {
    for (size_t i = 0; i < count; ++i)
      for (size_t c = 0; c < ch; ++c) *o++ = pending_[i];
  }
  bool ok = false;
  pa_threaded_mainloop_lock(loop_);
  if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY) {
    ok = pa_stream_write(stream_, interleaved_.data(), interleaved_.size() * sizeof(int16_t), nullptr, 0,
                         PA_SEEK_RELATIVE) == 0;
  }
  if (ok) {
    const auto now = Clock::now();
    bool ask = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      written_ += count;
      ask = asked_ ? now - asked_at_ > kAskAgain : now - asked_at_ >= kCountInterval;
    }
    // Asked along with the block: the stream's thread wakes once for both.
    if (ask) ask_timing();
  }
  pa_threaded_mainloop_unlock(loop_);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
  if (!ok) fail('"' + device_name() + "\" was disconnected");
  return ok;
}

bool PulsePlayback::ready() {
  if (phase() != Phase::kPlaying) return false;
  if (latency_frames_ == 0) {
    const uint32_t rate = rate_hz();
    latency_frames_ = uint64_t{rate} * static_cast<uint64_t>(latency_ms_) / 1000;
    low_frames_ = static_cast<uint64_t>(low_mark_ms(latency_ms_) * rate / 1000);
    block_frames_ = static_cast<uint32_t>(latency_frames_ - low_frames_);
  }
  return true;
}

PulsePlayback::Outcome PulsePlayback::write(std::span<const int16_t> frames) {
  if (!ready()) return Outcome::kLost;
  quiet_.store(false, std::memory_order_relaxed);
  pending_.insert(pending_.end(), frames.begin(), frames.end());
  const double latency = static_cast<double>(latency_frames_);
  double queued = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queued = queued_locked(Clock::now());
  }
  if (queued + static_cast<double>(pending_.size()) > latency) {
    // The queue is full: the block goes out whole (the server, not the
    // program, holds what is on its way, so a burst from the converter
    // never leaves the server short), and the program waits until the
    // queue is down to the low mark before it renders on.
    if (!send_pending(pending_.size())) return Outcome::kLost;
    return wait_until_queued(static_cast<double>(low_frames_), false);
  }
  // Anything goes at once while the server is short of audio (at the
  // start, after a rest, or when the program came late).
  if (queued < static_cast<double>(low_frames_) / 2 && !send_pending(pending_.size())) return Outcome::kLost;
  return Outcome::kDone;
}

PulsePlayback::Outcome PulsePlayback::wait_until_queued(double frames, bool draining) {
  Clock::duration stalled{};
  std::unique_lock<std::mutex> lock(mutex_);
  uint64_t seen = read_frames_;
  while (true) {
    if (phase_ == Phase::kFailed) return Outcome::kLost;
    const auto now = Clock::now();
    const double queued = queued_locked(now);
    if (draining ? timed_ && read_frames_ >= written_ : queued <= frames) return Outcome::kDone;
    // The server's count: a fresh one now and then, and often while draining.
    const auto interval = draining ? kDrainCountInterval : kCountInterval;
    if (asked_ ? now - asked_at_ > kAskAgain : now - asked_at_ >= interval) {
      lock.unlock();
      pa_threaded_mainloop_lock(loop_);
      ask_timing();
      pa_threaded_mainloop_unlock(loop_);
      lock.lock();
      continue;
    }
    // Until the queue is down to `frames` at the pace it plays, or a change.
    auto wake = now + kLongestWait;
    if (!asked_) wake = std::min(wake, asked_at_ + interval);
    if (!draining && playing_ && timed_) {
      const auto due = now + std::chrono::microseconds(static_cast<int64_t>((queued - frames) * 1e6 / rate_hz_) + 1);
      wake = std::min(wake, due);
    }
    changed_.wait_until(lock, wake);
    // Only time spent waiting here counts, each wait at most twice its
    // longest: a process stopped with Ctrl-Z, or a machine that slept,
    // finds its device alive when it wakes.
    if (read_frames_ != seen) {
      seen = read_frames_;
      stalled = Clock::duration::zero();
    } else {
      stalled += std::min<Clock::duration>(Clock::now() - now, 2 * kLongestWait);
      if (stalled > (read_frames_ == 0 ? kStartStallLimit : kStallLimit)) return Outcome::kStuck;
    }
  }
}

PulsePlayback::Outcome PulsePlayback::drain() {
  if (phase() != Phase::kPlaying) return Outcome::kLost;
  quiet_.store(true, std::memory_order_relaxed);
  if (!send_pending(pending_.size())) return Outcome::kLost;
  if (written_ == 0) return Outcome::kDone;
  // A signal shorter than what the server waits for before it starts.
  pa_threaded_mainloop_lock(loop_);
  if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY) {
    if (pa_operation* op = pa_stream_trigger(stream_, nullptr, nullptr)) pa_operation_unref(op);
  }
  pa_threaded_mainloop_unlock(loop_);
  const Outcome o = wait_until_queued(0, true);
  if (o != Outcome::kDone) return o;
  std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(sink_ms() * 1000)) + kTailExtra);
  return Outcome::kDone;
}

void PulsePlayback::rest() { quiet_.store(true, std::memory_order_relaxed); }

// The stream's thread from here on: libpulse calls these with the loop's lock held.

void PulsePlayback::ask_timing() {
  if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
  pa_operation* op = pa_stream_update_timing_info(stream_, on_timing, this);
  if (!op) return;
  pa_operation_unref(op);
  std::lock_guard<std::mutex> lock(mutex_);
  asked_ = true;
  asked_at_ = Clock::now();
}

void PulsePlayback::on_context(pa_context* c, void* self) {
  auto* p = static_cast<PulsePlayback*>(self);
  switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY:
      p->reached_ = true;
      // The default sink's name first, then every sink.
      if (pa_operation* op = pa_context_get_server_info(c, on_server_info, p)) pa_operation_unref(op);
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: {
      const Phase phase = p->phase();
      if (phase == Phase::kPlaying) {
        p->fail('"' + p->device_name() + "\" was disconnected");
      } else {
        // No server there at all, or one that went away while we looked.
        p->fail(std::string("cannot reach the sound server: ") + pa_strerror(pa_context_errno(c)), !p->reached_);
      }
      break;
    }
    default:
      break;
  }
}

void PulsePlayback::on_server_info(pa_context* c, const pa_server_info* info, void* self) {
  auto* p = static_cast<PulsePlayback*>(self);
  p->default_sink_ = info && info->default_sink_name ? info->default_sink_name : "";
  p->listing_ = std::make_unique<Listing>();
  if (pa_operation* op = pa_context_get_sink_info_list(c, on_sink, p)) pa_operation_unref(op);
}

void PulsePlayback::on_sink(pa_context*, const pa_sink_info* info, int eol, void* self) {
  auto* p = static_cast<PulsePlayback*>(self);
  if (!p->listing_) return;
  if (eol == 0 && info) {
    p->listing_->sinks.push_back({info->name ? info->name : "", info->description ? info->description : ""});
    p->listing_->formats.push_back(info->sample_spec);
    p->listing_->maps.push_back(info->channel_map);
    return;
  }
  if (eol < 0) {
    p->fail("the sound server did not list its outputs");
    return;
  }
  // The list is complete: the sink the query means, by the same rules as
  // every device name.
  const Listing& l = *p->listing_;
  std::vector<std::string> descriptions;
  for (const ServerName& s : l.sinks) descriptions.push_back(s.description);
  size_t at = l.sinks.size();
  if (p->query_.empty()) {
    for (size_t i = 0; i < l.sinks.size(); ++i)
      if (l.sinks[i].name == p->default_sink_) at = i;
    if (at == l.sinks.size()) {
      p->fail(l.sinks.empty() ? "there are no audio output devices" : "the sound server names no default output");
      return;
    }
  } else {
    std::string match, error;
    if (!match_device_name(p->query_, descriptions, l.sinks, match, error, "output")) {
      p->fail(error);
      return;
    }
    for (size_t i = 0; i < l.sinks.size() && at == l.sinks.size(); ++i)
      if (l.sinks[i].description == match) at = i;
  }
  p->sink_name_ = l.sinks[at].name;
  p->format_ = l.formats[at];
  p->map_ = l.maps[at];
  {
    std::lock_guard<std::mutex> lock(p->mutex_);
    p->description_ = l.sinks[at].description;
  }
  p->listing_.reset();
  p->connect_stream();
}

void PulsePlayback::connect_stream() {
  pa_sample_spec format = format_;
  format.format = PA_SAMPLE_S16NE;
  if (!pa_sample_spec_valid(&format)) {
    fail("cannot open \"" + description_ + "\": the server gives no usable format");
    return;
  }
  const pa_channel_map* map = pa_channel_map_compatible(&map_, &format) ? &map_ : nullptr;
  stream_ = pa_stream_new(context_, "MT Hell transmit audio", &format, map);
  if (!stream_) {
    fail("cannot open \"" + description_ + "\": " + pa_strerror(pa_context_errno(context_)));
    return;
  }
  pa_stream_set_state_callback(stream_, on_stream, this);
  pa_stream_set_started_callback(stream_, on_started, this);
  pa_stream_set_underflow_callback(stream_, on_underflow, this);
  // The server asks for audio each time it has played `minreq` (whatever
  // was written ahead), and each ask wakes the stream's thread: it is set
  // large, and the server's target (tlength) with it. The queue itself is
  // kept by the writes, within the latency; what the server's target says
  // beyond that it never gets. The sink's own buffer comes out of the
  // target as (tlength - 2 minreq) / 2: a quarter of the low mark. The
  // stream starts with the first audio, and after running dry again with
  // the next (never reading on past what was written).
  const double low_ms = low_mark_ms(latency_ms_);
  const auto bytes = [&](double ms) {
    return static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(ms * PA_USEC_PER_MSEC), &format));
  };
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.minreq = bytes(kAskEveryMs);
  attr.tlength = bytes(2 * kAskEveryMs + low_ms / 2);
  attr.prebuf = bytes(low_ms / 2);
  attr.fragsize = static_cast<uint32_t>(-1);
  // Held on this sink: a sink that goes away is a lost output, not one to
  // be moved to whatever output is left (the speakers).
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_playback(stream_, sink_name_.c_str(), &attr, flags, nullptr, nullptr) < 0)
    fail("cannot open \"" + description_ + "\": " + pa_strerror(pa_context_errno(context_)));
}

void PulsePlayback::on_stream(pa_stream* s, void* self) {
  auto* p = static_cast<PulsePlayback*>(self);
  switch (pa_stream_get_state(s)) {
    case PA_STREAM_READY: {
      const pa_sample_spec* format = pa_stream_get_sample_spec(s);
      {
        std::lock_guard<std::mutex> lock(p->mutex_);
        p->rate_hz_ = format->rate;
        p->channels_ = format->channels;
        if (p->phase_ == Phase::kStarting) p->phase_ = Phase::kPlaying;
      }
      p->changed_.notify_all();
      break;
    }
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
      // The sink went away (its module unloaded, the card pulled).
      p->fail('"' + p->device_name() + "\" was disconnected");
      break;
    default:
      break;
  }
}

void PulsePlayback::on_started(pa_stream*, void* self) {
  // Playing from now: the count tells from where.
  static_cast<PulsePlayback*>(self)->ask_timing();
}

void PulsePlayback::on_underflow(pa_stream*, void* self) {
  auto* p = static_cast<PulsePlayback*>(self);
  if (!p->quiet_.load(std::memory_order_relaxed)) p->underruns_.fetch_add(1, std::memory_order_relaxed);
  p->ask_timing();
}

void PulsePlayback::on_timing(pa_stream* s, int success, void* self) {
  auto* p = static_cast<PulsePlayback*>(self);
  const pa_timing_info* t = success ? pa_stream_get_timing_info(s) : nullptr;
  const auto now = PulsePlayback::Clock::now();
  bool woke = false;
  {
    std::lock_guard<std::mutex> lock(p->mutex_);
    p->asked_ = false;
    if (!t || t->read_index_corrupt || t->read_index < 0) return;
    const size_t frame = pa_frame_size(pa_stream_get_sample_spec(s));
    const bool was_playing = p->playing_ && p->timed_;
    p->read_frames_ = static_cast<uint64_t>(t->read_index) / frame;
    p->sink_frames_ = static_cast<double>(t->sink_usec) * p->rate_hz_ / 1e6;
    p->playing_ = t->playing != 0;
    // The count was current half a round trip ago.
    p->timed_at_ = now - std::chrono::microseconds(t->transport_usec);
    p->timed_ = true;
    woke = !was_playing || p->quiet_.load(std::memory_order_relaxed);
  }
  // A waiting write reckons its wait from the count; it needs this one only
  // when it had none that played, or while it drains.
  if (woke) p->changed_.notify_all();
}

}  // namespace audio
