#include "platform/audio/sdl_device.h"

#include <algorithm>
#include <vector>

#include "platform/audio/device_list.h"
#include "platform/signals.h"

namespace audio {

namespace {

constexpr uint32_t kFallbackRateHz = 48000;
constexpr int kFallbackChannels = 2;
constexpr int kMaxChannels = 8;

}  // namespace

SdlDevice::~SdlDevice() {
  close();
  (void)aside_settled();
  abandon_aside();
}

bool SdlDevice::open(const Request& request, std::unique_ptr<DeviceState> state, std::string& error) {
  close();
  const bool input = request.direction == Direction::kInput;
  // The audio system's threads start here: they leave signals to the main
  // thread.
  const platform::SignalsBlocked signals_to_main;
  auto system = std::make_unique<AudioSystem>();
  if (!system->ok()) {
    error = system->error();
    return false;
  }
  driver_ = system->driver();
  const std::vector<std::string> names = input ? system->input_devices() : system->output_devices();
  std::string sdl_name;  // empty: SDL's default device
  if (request.query.empty()) {
    // The default device is opened by its name when the driver tells it: the
    // audio then stays on that card. Opened as "the default", a sound server
    // would move it to whatever device is left when the card is pulled, and
    // the transmitter's audio would go to the speakers without a word.
    name_ = input ? system->default_input() : system->default_output();
    if (std::find(names.begin(), names.end(), name_) != names.end()) sdl_name = name_;
  } else {
    const bool found = request.first_open
                           ? find_device(request.query, *system, input, sdl_name, error)
                           : match_device_name(request.query, names, sdl_name, error, input ? "input" : "output");
    if (!found) return false;
    name_ = sdl_name;
  }
  SDL_AudioSpec preferred{};
  if (sdl_name.empty()) {
    char* ignored = nullptr;
    if (SDL_GetDefaultAudioInfo(&ignored, &preferred, input ? 1 : 0) != 0) preferred = SDL_AudioSpec{};
    SDL_free(ignored);
  } else {
    const auto at = std::find(names.begin(), names.end(), sdl_name) - names.begin();
    if (SDL_GetAudioDeviceSpec(static_cast<int>(at), input ? 1 : 0, &preferred) != 0) preferred = SDL_AudioSpec{};
  }
  // The device's own rate and channel count when the driver tells them: no
  // conversion inside SDL or the server; the program's resampler does it all.
  SDL_AudioSpec want{};
  want.freq = preferred.freq > 0 ? preferred.freq : static_cast<int>(kFallbackRateHz);
  want.format = AUDIO_S16SYS;
  want.channels = static_cast<Uint8>(preferred.channels >= 1 && preferred.channels <= kMaxChannels
                                         ? preferred.channels
                                         : kFallbackChannels);
  want.samples = request.buffer_frames(static_cast<uint32_t>(want.freq));
  want.callback = request.callback;
  want.userdata = state.get();
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID id =
      SDL_OpenAudioDevice(sdl_name.empty() ? nullptr : sdl_name.c_str(), input ? 1 : 0, &want, &have,
                          SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE |
                              SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (id == 0) {
    error = "cannot open " + described_name(request.direction) + ": " + SDL_GetError();
    return false;
  }
  system_ = std::move(system);
  state_ = std::move(state);
  id_ = id;
  rate_hz_ = static_cast<uint32_t>(have.freq);
  channels_ = have.channels;
  buffer_frames_ = have.samples;
  return true;
}

void SdlDevice::start() {
  // SDL opens the device paused: the callback is first called after this,
  // so everything its state holds is in place.
  if (id_ != 0) SDL_PauseAudioDevice(id_, 0);
}

bool SdlDevice::disconnected() const { return id_ != 0 && SDL_GetAudioDeviceStatus(id_) == SDL_AUDIO_STOPPED; }

void SdlDevice::close() {
  if (id_ == 0) return;
  SDL_CloseAudioDevice(id_);
  id_ = 0;
  state_.reset();
  system_.reset();
}

void SdlDevice::put_aside() {
  if (id_ == 0) return;
  // Closing the device (or the audio system) would wait for its hanging
  // thread for ever.
  (void)aside_settled();
  abandon_aside();
  state_->muted.store(true, std::memory_order_release);
  aside_.id = id_;
  aside_.frames = frames();
  aside_.state = std::move(state_);
  aside_.system = std::move(system_);
  id_ = 0;
}

bool SdlDevice::aside_settled() {
  if (aside_.id == 0) return true;
  const bool gone = SDL_GetAudioDeviceStatus(aside_.id) == SDL_AUDIO_STOPPED;
  const bool moving = aside_.state->device_frames.load(std::memory_order_acquire) != aside_.frames;
  if (!gone && !moving) return false;
  SDL_CloseAudioDevice(aside_.id);
  aside_ = Aside{};
  return true;
}

void SdlDevice::abandon_aside() {
  if (aside_.id == 0) return;
  (void)aside_.state.release();
  (void)aside_.system.release();
  aside_.id = 0;
}

std::string SdlDevice::described_name(Direction direction) const {
  if (!name_.empty()) return '"' + name_ + '"';
  return direction == Direction::kInput ? "the default input device" : "the default output device";
}

}  // namespace audio
