/*
 * Captures a sound card's input for one reader, whose calls also drive the recovery: losing a
 * device, waiting for a retry and retrying are noticed or counted only inside read(). open() picks
 * one of two routes, the server's capture in pulse_ or SDL's in sdl_, and both fill a CaptureState
 * whose ring read() empties. became_capturing() and close_device() are the two ends of a capture:
 * the first sets up its resampler and stall counters, the second adds its totals to before_.
 */
#include "platform/audio/device_source.h"

#include <thread>
#include <utility>

#include "platform/audio/capture_state.h"
#include "platform/audio/device_list.h"
#include "platform/audio/pulse_capture.h"

namespace audio {

namespace {

using std::chrono::milliseconds;

constexpr uint16_t kSdlBufferFrames = 1024;  // about 21 ms at 48 kHz
constexpr uint32_t kRingSeconds = 2;
// Between two reads at most this much counts toward a stall or a retry: a
// process stopped a while, a machine that slept or one too loaded to read
// on time finds its device alive.
constexpr auto kMostPerRead = milliseconds(100);
constexpr auto kCountInterval = milliseconds(1000);
constexpr auto kOpenPoll = milliseconds(2);

void SDLCALL capture_callback(void* user, Uint8* stream, int len) {
  CaptureState& s = *static_cast<CaptureState*>(user);
  // len is in bytes: 4096 bytes of stereo are 4096 / (2 * 2) = 1024 frames.
  const size_t frame_bytes = sizeof(int16_t) * static_cast<size_t>(s.channels);
  s.deliver(reinterpret_cast<const int16_t*>(stream), static_cast<size_t>(len) / frame_bytes);
}

bool sound_server_driver(const std::string& driver) { return driver == "pulseaudio" || driver == "pipewire"; }

}  // namespace

DeviceSource::DeviceSource() = default;

DeviceSource::~DeviceSource() {
  close();
  sdl_.abandon_aside();
}

bool DeviceSource::open(const std::string& name, uint32_t rate_hz) {
  close();
  query_ = name;
  rate_hz_ = rate_hz;
  opened_ = true;
  // Cleared after close(), which adds the old capture's totals to before_; the other way round
  // they would show up in the new counts.
  before_ = CaptureCounts{};
  last_read_ = Clock::now();
  {
    // The same sound server as the output: the driver SDL chooses.
    const AudioSystem system;
    // Without a driver the name stays empty, which selects SDL's route below.
    driver_ = system.ok() ? system.driver() : std::string();
  }
  use_pulse_ = sound_server_driver(driver_);
  if (use_pulse_) driver_ = "pulseaudio";
  std::string error;
  bool ok = begin_attempt(error);
  // SDL's route has succeeded or failed by now. The server's capture has only been started, so it
  // gets up to 2 s to leave kStarting; if it does not, it is kept and read() goes on waiting for
  // it.
  if (ok && use_pulse_) {
    const auto deadline = Clock::now() + kOpenWait;
    while (pulse_->phase() == PulseCapture::Phase::kStarting && Clock::now() < deadline)
      std::this_thread::sleep_for(kOpenPoll);
    ok = attempt_settled(error);
  }
  if (!ok) {
    if (error.empty()) error = "the sound server does not answer";
    problem_ = message_ = "No audio input: " + error;
    retry_in_ = kRetryInterval;
    return false;
  }
  problem_.clear();
  return true;
}

// On the server's route true means only that the attempt is under way, so callers have to look at
// capturing_ or attempt_settled() as well.
bool DeviceSource::begin_attempt(std::string& error) {
  if (!use_pulse_) return open_sdl(error) && became_capturing(error);
  pulse_ = std::make_unique<PulseCapture>();
  pulse_->start(query_, kRingSeconds);
  attempt_for_ = Clock::duration::zero();
  return true;
}

// False covers two cases that read() tells apart by pulse_: still set, the server is still
// starting; null, the attempt failed and a new one is due. A resampler that cannot be made ends in
// the second case, as became_capturing() closes the device.
bool DeviceSource::attempt_settled(std::string& error) {
  if (capturing_) return true;
  if (!pulse_) return false;
  switch (pulse_->phase()) {
    case PulseCapture::Phase::kCapturing: return became_capturing(error);
    case PulseCapture::Phase::kFailed:
      error = pulse_->error();
      pulse_.reset();
      return false;
    case PulseCapture::Phase::kStarting: break;
  }
  return false;
}

bool DeviceSource::open_sdl(std::string& error) {
  SdlDevice::Request request;
  request.direction = SdlDevice::Direction::kInput;
  request.query = query_;
  request.first_open = true;
  request.buffer_frames = [](uint32_t) { return kSdlBufferFrames; };
  request.callback = capture_callback;
  auto owned = std::make_unique<CaptureState>();
  CaptureState* s = owned.get();
  if (!sdl_.open(request, std::move(owned), error)) return false;
  // The size needs the rate the device really opened with: 48000 Hz gives 96000 samples, or 2 s.
  // The ring and the channel count have to be in place before start() lets the callback run.
  s->ring.emplace(static_cast<size_t>(sdl_.rate_hz()) * kRingSeconds);
  s->channels = sdl_.channels();
  AudioSystem::keep_driver(sdl_.driver());
  sdl_.start();
  return true;
}

bool DeviceSource::became_capturing(std::string& error) {
  if (use_pulse_) {
    device_name_ = pulse_->device_name();
    device_rate_hz_ = pulse_->rate_hz();
    device_channels_ = pulse_->channels();
  } else {
    device_name_ = sdl_.name();
    device_rate_hz_ = sdl_.rate_hz();
    device_channels_ = sdl_.channels();
  }
  resampler_.reset();
  // At equal rates resampler_ stays null and read() copies the samples unchanged.
  if (device_rate_hz_ != rate_hz_) {
    auto resampler = std::make_unique<Resampler>(device_rate_hz_, rate_hz_);
    if (!resampler->ok()) {
      error = "cannot open " + described_name() + ": resampler: " + resampler->error();
      close_device(false);
      return false;
    }
    resampler_ = std::move(resampler);
  }
  // The new capture has a CaptureState of its own, so the frame count last seen on the old one
  // means nothing here.
  seen_frames_ = 0;
  stalled_for_ = Clock::duration::zero();
  since_count_ = Clock::duration::zero();
  capturing_ = true;
  return true;
}

CaptureState* DeviceSource::state() const {
  if (pulse_) return &pulse_->state();
  return static_cast<CaptureState*>(sdl_.state());
}

void DeviceSource::close_device(bool stuck) {
  // The totals are taken while the state is still there, before the branches below give the device
  // up.
  if (CaptureState* s = state()) {
    before_.delivered += s->device_frames.load(std::memory_order_acquire);
    before_.overruns += s->overruns.load(std::memory_order_relaxed);
    before_.holes += s->holes.load(std::memory_order_relaxed);
  }
  if (pulse_) {
    // A capture of our own: nothing hangs in a driver, it simply ends.
    before_.produced += pulse_->server_frames();
    before_.delivered_then += pulse_->delivered_at_server_count();
    pulse_.reset();
  } else if (stuck) {
    // A frozen device is only put aside; read() then opens no other through SDL until
    // aside_settled() allows it.
    sdl_.put_aside();
  } else {
    sdl_.close();
  }
  capturing_ = false;
  resampler_.reset();
}

void DeviceSource::close() {
  close_device(false);
  (void)sdl_.aside_settled();
  opened_ = false;
  problem_.clear();
}

// The cause is kept twice: message_ is handed out once, while problem_ stays until a device is
// back or the source is closed. Retries that fail in read() change neither, so a long outage gives
// one message.
void DeviceSource::lose(const std::string& cause, bool stuck) {
  problem_ = message_ = "No audio input: " + cause;
  retry_in_ = kRetryInterval;
  close_device(stuck);
}

void DeviceSource::read(std::vector<int16_t>& out) {
  if (!opened_) return;
  const auto now = Clock::now();
  // After a sleep of ten minutes this is 100 ms, not 600000, so one late read cannot use up the
  // 4000 ms of kStallLimit.
  const auto since = std::min<Clock::duration>(now - last_read_, kMostPerRead);
  last_read_ = now;
  if (!capturing_) {
    std::string error;
    if (pulse_) {
      // A reconnection under way: it comes up on the capture's own thread.
      attempt_for_ += since;
      if (!attempt_settled(error)) {
        if (pulse_ && attempt_for_ < kAttemptLimit) return;
        pulse_.reset();  // failed, or the server does not answer: again later
        retry_in_ = kRetryInterval;
        return;
      }
    } else {
      retry_in_ -= since;
      if (retry_in_ > Clock::duration::zero()) return;
      // Set again before the attempt, so that the early returns below also wait the full 2 s.
      retry_in_ = kRetryInterval;
      // While a stuck device holds the driver, opening another could get stuck too.
      if (!use_pulse_ && !sdl_.aside_settled()) return;
      // A server capture begun here is not capturing yet; the next reads follow it in the branch
      // above.
      if (!begin_attempt(error) || !capturing_) return;
    }
    problem_.clear();
    message_ = "Audio input back: " + described_name();
  }
  // While capturing_ and use_pulse_ are both set, pulse_ is not null, so it is used unchecked.
  if (use_pulse_ ? pulse_->phase() == PulseCapture::Phase::kFailed : sdl_.disconnected()) {
    lose(use_pulse_ ? pulse_->error() : described_name() + " was disconnected", false);
    return;
  }
  CaptureState& s = *state();
  raw_.clear();
  s.ring->pop(s.ring->size(), [&](const int16_t* in, size_t n) { raw_.insert(raw_.end(), in, in + n); });
  if (pulse_) {
    since_count_ += since;
    if (since_count_ >= kCountInterval) {
      since_count_ = Clock::duration::zero();
      pulse_->refresh_server_count();
    }
  }
  // Frozen only when nothing at all arrives: a device that delivers late or
  // in bursts is alive.
  const uint64_t frames = s.device_frames.load(std::memory_order_acquire);
  if (frames != seen_frames_) {
    seen_frames_ = frames;
    stalled_for_ = Clock::duration::zero();
  } else {
    stalled_for_ += since;
    // A capture still without its first frame gets 8000 ms, one that has delivered gets 4000. Read
    // every 10 ms, the second is given up after about 400 reads in a row without a new frame.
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
  // Sized for the most that can come out; only the first got samples are passed on.
  resampled_.resize(resampler_->max_output(raw_.size()));
  size_t used = 0;
  const size_t got = resampler_->process(raw_, resampled_, used);
  out.insert(out.end(), resampled_.begin(), resampled_.begin() + static_cast<ptrdiff_t>(got));
}

CaptureCounts DeviceSource::counts() const {
  CaptureCounts c = before_;
  // An ended capture is already in before_, and capturing_ is false from then on, so it is not
  // added twice.
  if (const CaptureState* s = capturing_ ? state() : nullptr) {
    c.delivered += s->device_frames.load(std::memory_order_acquire);
    c.overruns += s->overruns.load(std::memory_order_relaxed);
    c.holes += s->holes.load(std::memory_order_relaxed);
    if (pulse_) {
      c.produced += pulse_->server_frames();
      c.delivered_then += pulse_->delivered_at_server_count();
    }
  }
  return c;
}

std::string DeviceSource::take_message() { return std::exchange(message_, std::string()); }

std::string DeviceSource::described_name() const {
  return device_name_.empty() ? std::string("the default input device") : '"' + device_name_ + '"';
}

}  // namespace audio
