/*
 * Records from one source of the sound server through libpulse's threaded main loop. start() only
 * sets things going; the callbacks then lead from one step to the next: context ready, server
 * info, source list, stream ready, then blocks of samples into state_. Two locks are in play: the
 * loop's, held while callbacks run, and mutex_, which guards what other threads ask for, such as
 * the phase and the error. Callbacks take mutex_ while holding the loop's lock, so the loop's lock
 * must not be requested with mutex_ held.
 */
#include "platform/audio/pulse_capture.h"

#include <vector>

#include "platform/audio/device_list.h"
#include "platform/signals.h"

namespace audio {

namespace {

// The server sends a block about this often: the tape's column is 25 ms at
// the fastest setting, and each block is a wake-up of the capture's thread.
constexpr uint32_t kFragmentMs = 20;

}  // namespace

PulseCapture::~PulseCapture() { stop(); }

void PulseCapture::start(const std::string& query, uint32_t ring_seconds) {
  // Ends an earlier capture's thread first, since query_ and ring_seconds_ are written without a
  // lock.
  stop();
  query_ = query;
  ring_seconds_ = ring_seconds;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without this reset, fail() would ignore a new error after an old one.
    phase_ = Phase::kStarting;
    error_.clear();
  }
  loop_ = pa_threaded_mainloop_new();
  if (!loop_) {
    fail("cannot reach the sound server: out of memory");
    return;
  }
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "mthell");
  if (!context_) {
    // What has been made so far is left in place on failure; stop() frees it.
    fail("cannot reach the sound server: out of memory");
    return;
  }
  pa_context_set_state_callback(context_, on_context, this);
  // No loop lock is needed up to here, as the loop's thread does not run yet. With NOAUTOSPAWN an
  // absent server is an error and not a reason to start one.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    fail(std::string("cannot reach the sound server: ") + pa_strerror(pa_context_errno(context_)));
    return;
  }
  // The capture's thread leaves signals to the main thread.
  const platform::SignalsBlocked signals_to_main;
  // A new thread inherits its creator's signal mask, so signals_to_main has to live across this
  // call.
  if (pa_threaded_mainloop_start(loop_) < 0) fail("cannot reach the sound server: no thread");
}

void PulseCapture::stop() {
  if (loop_) {
    pa_threaded_mainloop_lock(loop_);
    if (stream_) {
      // The callbacks go first: disconnecting changes the stream's state, and on_stream() would
      // report that as a lost device.
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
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
    // Released before the stop, which waits for the thread to end; the thread may need this lock
    // to get there.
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

PulseCapture::Phase PulseCapture::phase() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return phase_;
}

// Returns a copy, as the capture's thread may assign error_ once the lock is released.
std::string PulseCapture::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

std::string PulseCapture::device_name() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return description_;
}

uint32_t PulseCapture::rate_hz() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rate_hz_;
}

int PulseCapture::channels() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return channels_;
}

uint64_t PulseCapture::server_frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return server_frames_;
}

uint64_t PulseCapture::delivered_at_server_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delivered_at_count_;
}

// Only sends the request; on_timing() stores the answer later, on the capture's thread. Giving up
// the reference to the operation does not cancel it.
void PulseCapture::refresh_server_count() {
  if (!loop_) return;
  pa_threaded_mainloop_lock(loop_);
  if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY) {
    if (pa_operation* op = pa_stream_update_timing_info(stream_, on_timing, this)) pa_operation_unref(op);
  }
  pa_threaded_mainloop_unlock(loop_);
}

// The first failure wins: one that follows from it, such as the end of the context, does not
// replace its cause. The phase then stays kFailed until the next start().
void PulseCapture::fail(const std::string& why) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (phase_ == Phase::kFailed) return;
  phase_ = Phase::kFailed;
  error_ = why;
}

// The capture thread from here on: libpulse calls these with the loop's lock held.

void PulseCapture::on_context(pa_context* c, void* self) {
  auto* p = static_cast<PulseCapture*>(self);
  switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY: {
      // The default source's name first, then every source.
      if (pa_operation* op = pa_context_get_server_info(c, on_server_info, p)) pa_operation_unref(op);
      break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: {
      // Read before fail() changes the phase. The getters and fail() each lock mutex_, which is
      // not recursive, so they are called one after the other with no lock held here.
      const bool capturing = p->phase() == Phase::kCapturing;
      const std::string name = p->device_name();
      if (capturing) {
        p->fail('"' + name + "\" was disconnected");
      } else {
        p->fail(std::string("cannot reach the sound server: ") + pa_strerror(pa_context_errno(c)));
      }
      break;
    }
    default:
      break;
  }
}

void PulseCapture::on_server_info(pa_context* c, const pa_server_info* info, void* self) {
  auto* p = static_cast<PulseCapture*>(self);
  p->default_source_ = info && info->default_source_name ? info->default_source_name : "";
  // Made before the list is requested, because on_source() ignores entries while listing_ is null.
  p->listing_ = std::make_unique<Listing>();
  if (pa_operation* op = pa_context_get_source_info_list(c, on_source, p)) pa_operation_unref(op);
}

// Runs once per source with eol 0, then once more with eol above 0 at the end of the list, or
// below 0 on an error.
void PulseCapture::on_source(pa_context*, const pa_source_info* info, int eol, void* self) {
  auto* p = static_cast<PulseCapture*>(self);
  if (!p->listing_) return;
  if (eol == 0 && info) {
    // Monitor sources are left out, as SDL leaves them out of its list.
    if (info->monitor_of_sink != PA_INVALID_INDEX) return;
    // Both vectors grow together, so one index finds a source's names and its format.
    p->listing_->sources.push_back({info->name ? info->name : "", info->description ? info->description : ""});
    p->listing_->formats.push_back(info->sample_spec);
    return;
  }
  if (eol < 0) {
    p->fail("the sound server did not list its inputs");
    return;
  }
  // The list is complete: the source the query means, by the same rules as
  // every device name.
  const Listing& l = *p->listing_;
  std::vector<std::string> descriptions;
  for (const ServerName& s : l.sources) descriptions.push_back(s.description);
  // One past the end stands for "not found".
  size_t at = l.sources.size();
  if (p->query_.empty()) {
    for (size_t i = 0; i < l.sources.size(); ++i)
      if (l.sources[i].name == p->default_source_) at = i;
    // A default that is a monitor source ends here too, since monitors were not put in the list.
    if (at == l.sources.size()) {
      p->fail(l.sources.empty() ? "there are no audio input devices" : "the sound server names no default input");
      return;
    }
  } else {
    std::string match, error;
    if (!match_device_name(p->query_, descriptions, l.sources, match, error, "input")) {
      p->fail(error);
      return;
    }
    // When several sources share the matched description, the first one listed is taken.
    for (size_t i = 0; i < l.sources.size() && at == l.sources.size(); ++i)
      if (l.sources[i].description == match) at = i;
  }
  // Copied out now, since l refers to the listing that is freed before the stream is connected.
  p->source_name_ = l.sources[at].name;
  p->format_ = l.formats[at];
  {
    std::lock_guard<std::mutex> lock(p->mutex_);
    p->description_ = l.sources[at].description;
  }
  p->listing_.reset();
  p->connect_stream();
}

void PulseCapture::connect_stream() {
  pa_sample_spec format = format_;
  // Only the sample type is changed; rate and channels stay the source's own. A float source in
  // stereo at 44100 Hz arrives as 16-bit stereo at 44100 Hz.
  format.format = PA_SAMPLE_S16NE;
  if (!pa_sample_spec_valid(&format)) {
    fail("cannot open \"" + description_ + "\": the server gives no usable format");
    return;
  }
  // The channel count and the ring are set before the stream is connected, because on_read()
  // delivers into state_ as soon as blocks come.
  state_.channels = format.channels;
  state_.ring.emplace(static_cast<size_t>(format.rate) * ring_seconds_);
  stream_ = pa_stream_new(context_, "MT Hell receive audio", &format, nullptr);
  if (!stream_) {
    fail("cannot open \"" + description_ + "\": " + pa_strerror(pa_context_errno(context_)));
    return;
  }
  pa_stream_set_state_callback(stream_, on_stream, this);
  pa_stream_set_read_callback(stream_, on_read, this);
  pa_buffer_attr attr{};
  // The largest 32-bit value leaves a field to the server; for recording, only this one and
  // fragsize matter.
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  // At 48000 Hz in 16-bit stereo, 20 ms are 48000 * 4 * 0.02 = 3840 bytes, or 960 frames a block.
  attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentMs * PA_USEC_PER_MSEC, &format));
  // Held on this source: a source that goes away is a lost input, not one to
  // be moved to whatever input is left.
  const auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(stream_, source_name_.c_str(), &attr, flags) < 0)
    fail("cannot open \"" + description_ + "\": " + pa_strerror(pa_context_errno(context_)));
}

void PulseCapture::on_stream(pa_stream* s, void* self) {
  auto* p = static_cast<PulseCapture*>(self);
  switch (pa_stream_get_state(s)) {
    case PA_STREAM_READY: {
      const pa_sample_spec* format = pa_stream_get_sample_spec(s);
      std::lock_guard<std::mutex> lock(p->mutex_);
      p->rate_hz_ = format->rate;
      p->channels_ = format->channels;
      // A failure already recorded is kept. Rate and channels are stored under the same lock, so a
      // thread that sees kCapturing finds them set.
      if (p->phase_ == Phase::kStarting) p->phase_ = Phase::kCapturing;
      break;
    }
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED: {
      // The source went away (its module unloaded, the card pulled).
      const std::string name = p->device_name();
      p->fail('"' + name + "\" was disconnected");
      break;
    }
    default:
      break;
  }
}

void PulseCapture::on_read(pa_stream* s, size_t, void* self) {
  auto* p = static_cast<PulseCapture*>(self);
  // Everything the server has sent, now: a block left behind would wait for
  // the next one, and the capture would fall behind the source.
  const size_t frame = pa_frame_size(pa_stream_get_sample_spec(s));
  while (pa_stream_readable_size(s) > 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    // Zero bytes mean the buffer is empty and there is nothing to drop; a hole has a length but
    // null data.
    if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
    const size_t frames = bytes / frame;
    // A hole: the server had nothing there; silence keeps the time.
    if (!data) p->state_.holes.fetch_add(frames, std::memory_order_relaxed);
    p->state_.deliver(static_cast<const int16_t*>(data), frames);
    // Needed for a hole as well: without it the next peek would return the same piece and the loop
    // would not end.
    pa_stream_drop(s);
  }
}

void PulseCapture::on_timing(pa_stream* s, int success, void* self) {
  auto* p = static_cast<PulseCapture*>(self);
  const pa_timing_info* t = success ? pa_stream_get_timing_info(s) : nullptr;
  // An answer that cannot be used leaves the last pair of counts standing.
  if (!t || t->write_index_corrupt || t->write_index < 0) return;
  const size_t frame = pa_frame_size(pa_stream_get_sample_spec(s));
  std::lock_guard<std::mutex> lock(p->mutex_);
  // write_index is in bytes: 384000 in 16-bit stereo are 96000 frames.
  p->server_frames_ = static_cast<uint64_t>(t->write_index) / frame;
  // Taken together with the server's count, on the thread that also runs on_read(), so no block is
  // delivered in between. With 96000 frames produced and 95040 delivered, 960 were on their way or
  // lost.
  p->delivered_at_count_ = p->state_.device_frames.load(std::memory_order_relaxed);
}

}  // namespace audio
