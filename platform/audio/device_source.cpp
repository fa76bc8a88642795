#include "platform/audio/device_source.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include "platform/audio/device_list.h"
#include "platform/audio/device_ring.h"

namespace audio {

namespace {

using std::chrono::milliseconds;

constexpr uint32_t kFallbackRateHz = 48000;
constexpr int kFallbackChannels = 2;
constexpr int kMaxChannels = 8;
constexpr uint16_t kBufferFrames = 1024;  // about 21 ms at 48 kHz
constexpr uint32_t kRingSeconds = 2;
// Between two reads at most this much counts toward a stall or a retry: a
// process stopped a while, or a machine that slept, finds its device alive.
constexpr auto kMostPerRead = milliseconds(100);

}  // namespace

// What the device's callback and the program share: the ring of first-channel
// samples and the counters. The callback runs on SDL's audio thread.
struct CaptureShared {
  std::optional<DeviceRing> ring;
  int channels = 1;
  std::atomic<bool> muted{false};          // given up for stuck: what comes is old
  std::atomic<uint64_t> device_frames{0};  // frames the device has delivered
  std::atomic<uint64_t> overruns{0};
};

namespace {

void SDLCALL capture_callback(void* user, Uint8* stream, int len) {
  CaptureShared& s = *static_cast<CaptureShared*>(user);
  const auto* in = reinterpret_cast<const int16_t*>(stream);
  const size_t ch = static_cast<size_t>(s.channels);
  const size_t frames = static_cast<size_t>(len) / (sizeof(int16_t) * ch);
  if (!s.muted.load(std::memory_order_acquire)) {
    int16_t first[256];
    for (size_t done = 0; done < frames;) {
      const size_t n = std::min(frames - done, std::size(first));
      for (size_t i = 0; i < n; ++i) first[i] = in[(done + i) * ch];
      const size_t pushed = s.ring->push(first, n);
      if (pushed < n) s.overruns.fetch_add(n - pushed, std::memory_order_relaxed);
      done += n;
    }
  }
  s.device_frames.fetch_add(frames, std::memory_order_release);
}

}  // namespace

DeviceSource::DeviceSource() = default;

DeviceSource::~DeviceSource() {
  close();
  abandon_stuck_device();
}

bool DeviceSource::open(const std::string& name, uint32_t rate_hz) {
  close();
  query_ = name;
  rate_hz_ = rate_hz;
  opened_ = true;
  last_read_ = Clock::now();
  std::string error;
  if (!open_device(error)) {
    problem_ = message_ = "No audio input: " + error;
    retry_in_ = kRetryInterval;
    return false;
  }
  problem_.clear();
  return true;
}

bool DeviceSource::open_device(std::string& error) {
  system_ = std::make_unique<AudioSystem>();
  if (!system_->ok()) {
    error = system_->error();
    system_.reset();
    return false;
  }
  const std::vector<std::string> names = system_->input_devices();
  std::string sdl_name;  // empty: SDL's default input
  if (query_.empty()) {
    // The default input by its name when the driver tells it, so it stays
    // the same card if the system's default moves on.
    device_name_ = system_->default_input();
    if (std::find(names.begin(), names.end(), device_name_) != names.end()) sdl_name = device_name_;
  } else {
    if (!find_device(query_, *system_, true, sdl_name, error)) {
      system_.reset();
      return false;
    }
    device_name_ = sdl_name;
  }
  SDL_AudioSpec preferred{};
  if (sdl_name.empty()) {
    char* ignored = nullptr;
    if (SDL_GetDefaultAudioInfo(&ignored, &preferred, 1) != 0) preferred = SDL_AudioSpec{};
    SDL_free(ignored);
  } else {
    const auto at = std::find(names.begin(), names.end(), sdl_name) - names.begin();
    if (SDL_GetAudioDeviceSpec(static_cast<int>(at), 1, &preferred) != 0) preferred = SDL_AudioSpec{};
  }
  auto shared = std::make_unique<CaptureShared>();
  SDL_AudioSpec want{};
  want.freq = preferred.freq > 0 ? preferred.freq : static_cast<int>(kFallbackRateHz);
  want.format = AUDIO_S16SYS;
  want.channels = static_cast<Uint8>(preferred.channels >= 1 && preferred.channels <= kMaxChannels
                                         ? preferred.channels
                                         : kFallbackChannels);
  want.samples = kBufferFrames;
  want.callback = capture_callback;
  want.userdata = shared.get();
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID id =
      SDL_OpenAudioDevice(sdl_name.empty() ? nullptr : sdl_name.c_str(), 1, &want, &have,
                          SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE |
                              SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (id == 0) {
    error = "cannot open " + described_name() + ": " + SDL_GetError();
    system_.reset();
    return false;
  }
  device_rate_hz_ = static_cast<uint32_t>(have.freq);
  device_channels_ = have.channels;
  std::unique_ptr<Resampler> resampler;
  if (device_rate_hz_ != rate_hz_) {
    resampler = std::make_unique<Resampler>(device_rate_hz_, rate_hz_);
    if (!resampler->ok()) {
      error = "cannot open " + described_name() + ": resampler: " + resampler->error();
      SDL_CloseAudioDevice(id);
      system_.reset();
      return false;
    }
  }
  shared->ring.emplace(static_cast<size_t>(device_rate_hz_) * kRingSeconds);
  shared->channels = device_channels_;
  resampler_ = std::move(resampler);
  shared_ = std::move(shared);
  device_id_ = id;
  seen_frames_ = 0;
  stalled_for_ = Clock::duration::zero();
  AudioSystem::keep_driver(system_->driver());
  // Opened paused: the callback first runs after this, with everything in place.
  SDL_PauseAudioDevice(id, 0);
  return true;
}

void DeviceSource::close_device() {
  if (device_id_ == 0) return;
  SDL_CloseAudioDevice(device_id_);
  device_id_ = 0;
  overruns_before_ += shared_->overruns.load(std::memory_order_relaxed);
  shared_.reset();
  resampler_.reset();
  system_.reset();
}

void DeviceSource::close() {
  close_device();
  stuck_device_settled();
  opened_ = false;
  problem_.clear();
}

void DeviceSource::lose(const std::string& cause, bool stuck) {
  problem_ = message_ = "No audio input: " + cause;
  retry_in_ = kRetryInterval;
  if (!stuck) {
    close_device();
    return;
  }
  // The device's thread is stuck in the driver: closing it (or the audio
  // system) would wait for that thread for ever. Kept aside, open, until it
  // moves again or SDL reports it gone.
  shared_->muted.store(true, std::memory_order_release);
  stuck_.id = device_id_;
  stuck_.frames = shared_->device_frames.load(std::memory_order_acquire);
  overruns_before_ += shared_->overruns.load(std::memory_order_relaxed);
  stuck_.shared = std::move(shared_);
  stuck_.system = std::move(system_);
  device_id_ = 0;
  resampler_.reset();
}

bool DeviceSource::stuck_device_settled() {
  if (stuck_.id == 0) return true;
  const bool gone = SDL_GetAudioDeviceStatus(stuck_.id) == SDL_AUDIO_STOPPED;
  const bool moving = stuck_.shared->device_frames.load(std::memory_order_acquire) != stuck_.frames;
  if (!gone && !moving) return false;
  SDL_CloseAudioDevice(stuck_.id);
  stuck_ = StuckDevice{};
  return true;
}

void DeviceSource::abandon_stuck_device() {
  if (stuck_.id == 0) return;
  // Still stuck at the end: left to the end of the process rather than hang
  // in SDL; the callback may still run, so its shared state stays.
  (void)stuck_.shared.release();
  (void)stuck_.system.release();
  stuck_.id = 0;
}

void DeviceSource::read(std::vector<int16_t>& out) {
  if (!opened_) return;
  const auto now = Clock::now();
  const auto since = std::min<Clock::duration>(now - last_read_, kMostPerRead);
  last_read_ = now;
  if (device_id_ == 0) {
    retry_in_ -= since;
    if (retry_in_ > Clock::duration::zero()) return;
    retry_in_ = kRetryInterval;
    // While a stuck device holds the driver, opening another could get stuck too.
    if (!stuck_device_settled()) return;
    std::string error;
    if (!open_device(error)) return;
    problem_.clear();
    message_ = "Audio input back: " + described_name();
  }
  if (SDL_GetAudioDeviceStatus(device_id_) == SDL_AUDIO_STOPPED) {
    lose(described_name() + " was disconnected", false);
    return;
  }
  CaptureShared& s = *shared_;
  raw_.clear();
  s.ring->pop(s.ring->size(), [&](const int16_t* in, size_t n) { raw_.insert(raw_.end(), in, in + n); });
  const uint64_t frames = s.device_frames.load(std::memory_order_acquire);
  if (frames != seen_frames_) {
    seen_frames_ = frames;
    stalled_for_ = Clock::duration::zero();
  } else {
    stalled_for_ += since;
    const auto limit = frames == 0 ? kStartStallLimit : kStallLimit;
    if (stalled_for_ > limit) {
      lose(described_name() + " stopped delivering", true);
      return;
    }
  }
  if (raw_.empty()) return;
  if (!resampler_) {
    out.insert(out.end(), raw_.begin(), raw_.end());
    return;
  }
  resampled_.resize(resampler_->max_output(raw_.size()));
  size_t used = 0;
  const size_t got = resampler_->process(raw_, resampled_, used);
  out.insert(out.end(), resampled_.begin(), resampled_.begin() + static_cast<ptrdiff_t>(got));
}

std::string DeviceSource::take_message() { return std::exchange(message_, std::string()); }

std::string DeviceSource::described_name() const {
  return device_name_.empty() ? std::string("the default input device") : '"' + device_name_ + '"';
}

uint64_t DeviceSource::overruns() const {
  return overruns_before_ + (shared_ ? shared_->overruns.load(std::memory_order_relaxed) : 0);
}

}  // namespace audio
