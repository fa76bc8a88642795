#include "platform/audio/device_sink.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/audio/device_list.h"
#include "platform/audio/device_ring.h"
#include "platform/audio/pulse_playback.h"
#include "platform/opl2/chip_rate.h"

namespace audio {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint32_t kMinBufferFrames = 128;
constexpr uint32_t kMaxBufferFrames = 2048;
constexpr size_t kResampleBlock = 1024;        // chip samples per converter call
constexpr uint64_t kRetrySamples = 2 * opl2::kSampleRateHz;  // 2 s of audio
// How long a waiting write() lets the device take nothing before it counts as
// lost. A sound server that has been idle may take a second or so to start a
// new stream, so the first buffers get longer.
constexpr auto kStallLimit = milliseconds(500);
constexpr auto kStartStallLimit = milliseconds(3000);
constexpr uint32_t kStartBuffers = 4;
// A waiting write() wakes when the device takes a buffer; the slice only
// bounds how long one wait may go unanswered before the stall is counted.
// It is longer than a buffer's time: a shorter one would wake the program
// several times for every buffer the device takes, for nothing. It stays
// well inside the stall limit, which it measures.
constexpr auto kWaitSlice = milliseconds(10);
constexpr auto kLongestWaitSlice = milliseconds(100);
std::chrono::microseconds wait_slice_for(uint32_t buffer_frames, uint32_t rate_hz) {
  const auto buffer = std::chrono::microseconds(1000000ULL * buffer_frames / std::max<uint32_t>(rate_hz, 1));
  return std::clamp<std::chrono::microseconds>(2 * buffer, kWaitSlice, kLongestWaitSlice);
}
constexpr auto kFirstFillLimit = milliseconds(1000);
// How long open() waits for the sound server to start the stream, and how
// long (in audio) a reconnection may take before it starts again.
constexpr auto kServerOpenWait = milliseconds(2000);
constexpr uint64_t kAttemptSamples = 5 * opl2::kSampleRateHz;

// The sound server's own API plays unless the user named another driver
// for SDL (SDL_AUDIODRIVER=alsa, say).
bool server_wanted() {
  const char* driver = std::getenv("SDL_AUDIODRIVER");
  if (!driver || !*driver) return true;
  const std::string d = driver;
  return d == "pulseaudio" || d == "pipewire";
}
// After the last sample has left the queue, the device's own buffering (what
// it took at the start: SDL's buffer and the server's, or ALSA's periods)
// still holds it; the device asks for that much more, one buffer and a margin
// on top, before it is closed, so the end of the signal is heard.
constexpr uint32_t kMinTailBuffers = 2;
constexpr uint32_t kTailExtraMs = 40;

uint16_t buffer_frames_for(uint32_t rate_hz, int latency_ms) {
  // About half the target latency, as a power of two (1024 frames, 21 ms, at
  // 48 kHz and 50 ms). The sound server holds about as much again, so a late
  // wake-up of SDL's thread does not make a gap; and each buffer costs a few
  // wake-ups of SDL's and the server's threads, which smaller buffers multiply.
  const uint64_t want = uint64_t{rate_hz} * static_cast<uint64_t>(latency_ms) / 2000;
  uint32_t frames = kMinBufferFrames;
  while (frames * 2 <= want && frames < kMaxBufferFrames) frames *= 2;
  return static_cast<uint16_t>(frames);
}

}  // namespace

// What the device's callback and the program share. The callback runs on
// SDL's audio thread; only the ring and the atomics cross between them.
struct PlaybackState final : DeviceState {
  std::optional<DeviceRing> ring;
  int channels = 1;
  size_t prime_frames = 0;
  // Callback only: true until the queue holds prime_frames again, after the
  // start and after running dry, so the signal restarts whole, not in crumbs.
  bool starved = true;
  std::atomic<bool> draining{false};
  // Set while the program stands still: the device plays silence, and the
  // signal that follows starts whole again (as after the start).
  std::atomic<bool> resting{false};
  // (muted: what the device still holds is old and must not go on the air.)
  std::atomic<uint64_t> underruns{0};
  std::mutex mutex;
  std::condition_variable progress;
};

namespace {

void SDLCALL device_callback(void* user, Uint8* stream, int len) {
  PlaybackState& s = *static_cast<PlaybackState*>(user);
  auto* out = reinterpret_cast<int16_t*>(stream);
  const size_t ch = static_cast<size_t>(s.channels);
  const size_t frames = static_cast<size_t>(len) / (sizeof(int16_t) * ch);
  const bool draining = s.draining.load(std::memory_order_acquire);
  const bool muted = s.muted.load(std::memory_order_acquire);
  size_t filled = 0;
  if (s.resting.load(std::memory_order_acquire)) s.starved = true;
  if (s.starved && !muted) {
    const size_t queued = s.ring->size();
    if (queued >= s.prime_frames || (draining && queued > 0)) s.starved = false;
  }
  if (!s.starved && !muted) {
    // The same signal on every channel: the transmitter may hang on either.
    filled = s.ring->pop(frames, [&](const int16_t* in, size_t n) {
      int16_t* o = out + filled * ch;
      for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < ch; ++c) *o++ = in[i];
      filled += n;
    });
    if (filled < frames && !draining) {
      s.underruns.fetch_add(1, std::memory_order_relaxed);
      s.starved = true;
    }
  }
  std::fill(out + filled * ch, out + frames * ch, int16_t{0});
  s.device_frames.fetch_add(frames, std::memory_order_release);
  { std::lock_guard<std::mutex> lock(s.mutex); }
  s.progress.notify_all();
}

}  // namespace

DeviceSink::DeviceSink() = default;

DeviceSink::~DeviceSink() {
  finish();
  device_.abandon_aside();
}

bool DeviceSink::open(const std::string& name, int latency_ms, std::string& error) {
  if (state_ != State::kClosed) {
    error = "the audio output is already open";
    return false;
  }
  if (latency_ms < kMinLatencyMs || latency_ms > kMaxLatencyMs) {
    error = "audio latency " + std::to_string(latency_ms) + " ms is outside " + std::to_string(kMinLatencyMs) +
            " to " + std::to_string(kMaxLatencyMs) + " ms";
    return false;
  }
  query_ = name;
  latency_ms_ = latency_ms;
  use_server_ = false;
  if (server_wanted()) {
    stream_ = std::make_unique<PulsePlayback>();
    stream_->start(query_, latency_ms_);
    const PulsePlayback::Phase phase = stream_->await_start(kServerOpenWait);
    if (phase == PulsePlayback::Phase::kPlaying) {
      use_server_ = true;
    } else if (phase == PulsePlayback::Phase::kFailed && stream_->no_server()) {
      stream_.reset();  // no sound server here: plain ALSA, through SDL
    } else {
      error = phase == PulsePlayback::Phase::kFailed ? stream_->error()
                                                     : std::string("cannot reach the sound server: it does not answer");
      stream_.reset();
      return false;
    }
  }
  if (use_server_) {
    if (!take_stream(error)) return false;
  } else {
    if (!open_device(error)) return false;
    AudioSystem::keep_driver(driver_);
  }
  // Taken back later under the same name, even if the system's default has
  // moved on meanwhile, or a device has come that the query fits as well.
  if (!device_name_.empty()) query_ = device_name_;
  state_ = State::kPlaying;
  return true;
}

bool DeviceSink::open_device(std::string& error) {
  SdlDevice::Request request;
  request.direction = SdlDevice::Direction::kOutput;
  request.query = query_;
  request.first_open = state_ == State::kClosed;
  const int latency_ms = latency_ms_;
  request.buffer_frames = [latency_ms](uint32_t rate_hz) { return buffer_frames_for(rate_hz, latency_ms); };
  request.callback = device_callback;
  auto owned = std::make_unique<PlaybackState>();
  PlaybackState* shared = owned.get();
  if (!device_.open(request, std::move(owned), error)) return false;
  device_name_ = device_.name();
  driver_ = device_.driver();
  rate_hz_ = device_.rate_hz();
  channels_ = device_.channels();
  buffer_frames_ = device_.buffer_frames();
  wait_slice_ = wait_slice_for(buffer_frames_, rate_hz_);
  auto resampler = std::make_unique<Resampler>(opl2::kSampleRateHz, rate_hz_);
  if (!resampler->ok()) {
    error = "cannot open " + described_name() + ": resampler: " + resampler->error();
    device_.close();
    return false;
  }
  target_frames_ = static_cast<size_t>(uint64_t{rate_hz_} * static_cast<uint64_t>(latency_ms_) / 1000);
  // Room for the target, a whole converted block on top and the device's buffer.
  shared->ring.emplace(2 * target_frames_ + resampler->max_output(kResampleBlock) + buffer_frames_);
  shared->channels = channels_;
  shared->prime_frames = target_frames_;
  resampler_ = std::move(resampler);
  resampled_.assign(resampler_->max_output(kResampleBlock), 0);
  shared_ = shared;
  seen_device_frames_ = 0;
  stalled_for_ = Clock::duration::zero();
  // The device plays silence until the queue holds the target, then the
  // signal from its first sample.
  device_.start();
  await_first_fill();
  return true;
}

bool DeviceSink::take_stream(std::string& error) {
  if (!stream_->ready()) return false;
  device_name_ = stream_->device_name();
  driver_ = "pulseaudio";
  rate_hz_ = stream_->rate_hz();
  channels_ = stream_->channels();
  buffer_frames_ = stream_->block_frames();
  auto resampler = std::make_unique<Resampler>(opl2::kSampleRateHz, rate_hz_);
  if (!resampler->ok()) {
    error = "cannot open " + described_name() + ": resampler: " + resampler->error();
    stream_.reset();
    return false;
  }
  resampler_ = std::move(resampler);
  resampled_.assign(resampler_->max_output(kResampleBlock), 0);
  return true;
}

void DeviceSink::lose_stream(int outcome) {
  const bool stuck = outcome == static_cast<int>(PulsePlayback::Outcome::kStuck);
  std::string cause = stuck ? described_name() + " stopped playing" : stream_->error();
  if (cause.empty()) cause = described_name() + " was disconnected";
  message_ = "No audio output: " + cause;
  state_ = State::kLost;
  retry_in_samples_ = kRetrySamples;
  // A stream of our own: nothing hangs in a driver, it simply ends.
  underruns_before_ += stream_->underruns();
  stream_.reset();
  resampler_.reset();
}

void DeviceSink::retry_stream(size_t samples) {
  if (stream_) {
    // A reconnection under way: it comes up on the stream's own thread.
    attempt_samples_ += samples;
    std::string error;
    if (stream_->ready() && take_stream(error)) {
      state_ = State::kPlaying;
      message_ = "Audio output back: " + described_name();
    } else if (stream_ && (stream_->phase() == PulsePlayback::Phase::kFailed || attempt_samples_ > kAttemptSamples)) {
      stream_.reset();  // failed, or the server does not answer: again later
      retry_in_samples_ = kRetrySamples;
    }
    return;
  }
  if (retry_in_samples_ > samples) {
    retry_in_samples_ -= samples;
    return;
  }
  retry_in_samples_ = kRetrySamples;
  attempt_samples_ = 0;
  stream_ = std::make_unique<PulsePlayback>();
  stream_->start(query_, latency_ms_);
}

void DeviceSink::await_first_fill() {
  // A device fills its own buffer first, several callbacks in a row (ALSA
  // takes its whole buffer, four periods or more, at once). Let that burst
  // take silence: were it to meet the first signal, it would drain the queue
  // faster than the program fills it and cut a gap into the signal. The burst
  // is over when the callbacks come at the device's pace: none for half a
  // buffer's time.
  PlaybackState& s = *shared_;
  const auto half_buffer = std::chrono::microseconds(500000ULL * buffer_frames_ / rate_hz_);
  const auto deadline = Clock::now() + kFirstFillLimit;
  std::unique_lock<std::mutex> lock(s.mutex);
  uint64_t seen = 0;
  while (Clock::now() < deadline) {
    const bool moved = s.progress.wait_for(lock, seen == 0 ? kWaitSlice : half_buffer, [&] {
      return s.device_frames.load(std::memory_order_acquire) != seen;
    });
    if (moved) {
      seen = s.device_frames.load(std::memory_order_acquire);
    } else if (seen != 0) {
      break;
    }
  }
  seen_device_frames_ = seen;
  fill_frames_ = static_cast<uint32_t>(std::min<uint64_t>(seen, uint64_t{rate_hz_}));
}

void DeviceSink::close_device() {
  if (!shared_) return;
  underruns_before_ += shared_->underruns.load(std::memory_order_relaxed);
  shared_ = nullptr;
  device_.close();
  resampler_.reset();
}

void DeviceSink::lose(const std::string& cause, bool stuck) {
  message_ = "No audio output: " + cause;
  state_ = State::kLost;
  retry_in_samples_ = kRetrySamples;
  if (!stuck) {
    close_device();
    return;
  }
  // The device's thread is stuck inside the driver: kept aside, open (and
  // silent should it move), until it moves again or SDL reports it gone.
  underruns_before_ += shared_->underruns.load(std::memory_order_relaxed);
  shared_ = nullptr;
  device_.put_aside();
  resampler_.reset();
}

void DeviceSink::retry(size_t samples) {
  if (retry_in_samples_ > samples) {
    retry_in_samples_ -= samples;
    return;
  }
  retry_in_samples_ = kRetrySamples;
  // While a stuck device holds the driver, opening another could get stuck too.
  if (!device_.aside_settled()) return;
  std::string error;
  if (!open_device(error)) return;
  state_ = State::kPlaying;
  message_ = "Audio output back: " + described_name();
}

bool DeviceSink::wait_step() {
  PlaybackState& s = *shared_;
  const uint64_t before = seen_device_frames_;
  const auto t0 = Clock::now();
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    s.progress.wait_for(lock, wait_slice_,
                        [&] { return s.device_frames.load(std::memory_order_acquire) != before; });
  }
  if (device_.disconnected()) {
    lose(described_name() + " was disconnected", false);
    return false;
  }
  const uint64_t now_frames = s.device_frames.load(std::memory_order_acquire);
  if (now_frames != before) {
    seen_device_frames_ = now_frames;
    stalled_for_ = Clock::duration::zero();
    return true;
  }
  // Only time spent waiting here counts, each slice at most twice its length:
  // a process stopped with Ctrl-Z or a machine that slept finds its device
  // alive when it wakes.
  stalled_for_ += std::min<Clock::duration>(Clock::now() - t0, 2 * wait_slice_);
  const auto limit = now_frames < uint64_t{kStartBuffers} * buffer_frames_ ? kStartStallLimit : kStallLimit;
  if (stalled_for_ > limit) {
    lose(described_name() + " stopped playing", true);
    return false;
  }
  return true;
}

bool DeviceSink::queue(std::span<const int16_t> frames) {
  DeviceRing& ring = *shared_->ring;
  while (true) {
    frames = frames.subspan(ring.push(frames.data(), frames.size()));
    if (frames.empty()) return true;
    if (!wait_step()) return false;
  }
}

void DeviceSink::write(std::span<const int16_t> samples) {
  if (state_ == State::kLost) {
    if (use_server_) {
      retry_stream(samples.size());
    } else {
      retry(samples.size());
    }
    return;
  }
  if (state_ != State::kPlaying) return;
  if (use_server_) {
    // The stream waits itself while a block would take the queue beyond the latency.
    while (!samples.empty()) {
      size_t used = 0;
      const size_t got =
          resampler_->process(samples.first(std::min(samples.size(), kResampleBlock)), resampled_, used);
      samples = samples.subspan(used);
      const auto outcome = stream_->write({resampled_.data(), got});
      if (outcome != PulsePlayback::Outcome::kDone) {
        lose_stream(static_cast<int>(outcome));
        return;
      }
      if (used == 0 && got == 0) break;  // the converter takes nothing more: drop the rest
    }
    return;
  }
  if (device_.disconnected()) {
    lose(described_name() + " was disconnected", false);
    return;
  }
  if (shared_->resting.load(std::memory_order_relaxed)) shared_->resting.store(false, std::memory_order_release);
  while (!samples.empty()) {
    size_t used = 0;
    const size_t got = resampler_->process(samples.first(std::min(samples.size(), kResampleBlock)), resampled_, used);
    samples = samples.subspan(used);
    if (!queue({resampled_.data(), got})) return;
    if (used == 0 && got == 0) break;  // the converter takes nothing more: drop the rest
  }
  // The pace: back to the target before the program renders on.
  while (shared_->ring->size() > target_frames_)
    if (!wait_step()) return;
}

void DeviceSink::play_out() {
  // The converter holds back a few milliseconds of the signal.
  while (true) {
    const size_t got = resampler_->flush(resampled_);
    if (got == 0) break;
    if (use_server_) {
      const auto outcome = stream_->write({resampled_.data(), got});
      if (outcome != PulsePlayback::Outcome::kDone) {
        lose_stream(static_cast<int>(outcome));
        return;
      }
    } else if (!queue({resampled_.data(), got})) {
      return;
    }
  }
  (void)drain();
}

bool DeviceSink::drain() {
  if (use_server_) {
    const auto outcome = stream_->drain();
    if (outcome == PulsePlayback::Outcome::kDone) return true;
    lose_stream(static_cast<int>(outcome));
    return false;
  }
  shared_->draining.store(true, std::memory_order_release);
  while (shared_->ring->size() > 0)
    if (!wait_step()) return false;
  const uint64_t depth = std::max(fill_frames_, kMinTailBuffers * buffer_frames_);
  const uint64_t end = shared_->device_frames.load(std::memory_order_acquire) + depth + buffer_frames_ +
                       uint64_t{rate_hz_} * kTailExtraMs / 1000;
  while (shared_->device_frames.load(std::memory_order_acquire) < end)
    if (!wait_step()) return false;
  return true;
}

void DeviceSink::rest() {
  if (state_ != State::kPlaying) return;
  // What the converter holds back stays there: it is the signal that goes on
  // after the rest.
  if (!drain()) return;
  if (use_server_) {
    stream_->rest();
    return;
  }
  shared_->resting.store(true, std::memory_order_release);
  shared_->draining.store(false, std::memory_order_release);
}

void DeviceSink::finish() {
  if (state_ == State::kPlaying) play_out();
  if (stream_) {
    underruns_before_ += stream_->underruns();
    stream_.reset();
    resampler_.reset();
  }
  close_device();
  (void)device_.aside_settled();
  if (state_ != State::kClosed) state_ = State::kFinished;
}

std::string DeviceSink::described_name() const {
  return device_name_.empty() ? std::string("the default output device") : '"' + device_name_ + '"';
}

std::string DeviceSink::take_message() { return std::exchange(message_, std::string()); }

double DeviceSink::queued_ms() const {
  if (state_ == State::kPlaying && use_server_ && stream_) return stream_->queued_frames() * 1000.0 / rate_hz_;
  if (!shared_ || rate_hz_ == 0) return 0.0;
  return static_cast<double>(shared_->ring->size()) * 1000.0 / rate_hz_;
}

double DeviceSink::device_buffer_ms() const {
  if (use_server_) return stream_ ? stream_->sink_ms() : 0.0;
  return rate_hz_ == 0 ? 0.0 : fill_frames_ * 1000.0 / rate_hz_;
}

uint64_t DeviceSink::underruns() const {
  if (use_server_) return underruns_before_ + (state_ == State::kPlaying && stream_ ? stream_->underruns() : 0);
  return underruns_before_ + (shared_ ? shared_->underruns.load(std::memory_order_relaxed) : 0);
}

}  // namespace audio
