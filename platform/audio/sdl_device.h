#pragma once
// One SDL audio device, output or input, through its whole life: opened by
// the name the user gave (or the default device, held by its name so it stays
// that card), watched for a loss (SDL reports it gone), and put aside when
// its thread hangs in the driver (closing it would hang too) until it moves
// again or SDL reports it gone, so that it can be taken back. The device's
// callback and the program share a DeviceState (or a kind of it): SDL's
// thread writes it while the device runs, and a device put aside keeps its
// state alive, since its callback may still come.
#include <SDL2/SDL.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace audio {

class AudioSystem;

// What a device's callback leaves for the program; kinds of device add their
// own queue and counters.
struct DeviceState {
  virtual ~DeviceState() = default;
  std::atomic<uint64_t> device_frames{0};  // frames the device has taken or given
  // Set when the device was put aside for stuck: should it move again, what
  // it holds or brings is old and must go nowhere.
  std::atomic<bool> muted{false};
};

class SdlDevice {
 public:
  enum class Direction { kOutput, kInput };

  struct Request {
    Direction direction = Direction::kOutput;
    // Empty for the default device, else a device's name or a part of it
    // that only one name holds (case ignored).
    std::string query;
    // The sound server's own names are asked for at the first open only: a
    // reopen looks for SDL's name found then, and must not wait on a server
    // that is coming back.
    bool first_open = true;
    // The callback's buffer, in frames, for the device's rate.
    std::function<uint16_t(uint32_t rate_hz)> buffer_frames;
    SDL_AudioCallback callback = nullptr;
  };

  SdlDevice() = default;
  ~SdlDevice();
  SdlDevice(const SdlDevice&) = delete;
  SdlDevice& operator=(const SdlDevice&) = delete;

  // Opens the device at its own rate and channel count (no conversion in SDL
  // or the server), paused, with `state` as the callback's user data. On
  // failure returns false with one line in `error` (an unknown or ambiguous
  // name lists the devices).
  bool open(const Request& request, std::unique_ptr<DeviceState> state, std::string& error);
  // The callback runs from now on.
  void start();
  bool is_open() const { return id_ != 0; }
  // SDL reports the open device gone (unplugged, server gone).
  bool disconnected() const;
  uint64_t frames() const { return state_ ? state_->device_frames.load(std::memory_order_acquire) : 0; }
  DeviceState* state() const { return state_.get(); }

  void close();
  // The device's thread hangs in the driver: mute it and keep it open aside.
  void put_aside();
  // True when nothing is aside any more: the device put aside moved again or
  // SDL reports it gone, and is closed now. While one is aside, opening
  // another could hang too.
  bool aside_settled();
  // At the end, a device still aside is left to the end of the process
  // rather than hang in SDL; its callback may still run, so its state stays.
  void abandon_aside();

  // The device's name as SDL gives it (for the default device, empty when
  // the driver does not tell, as plain ALSA does), and what it was opened at.
  const std::string& name() const { return name_; }
  const std::string& driver() const { return driver_; }
  uint32_t rate_hz() const { return rate_hz_; }
  int channels() const { return channels_; }
  uint32_t buffer_frames() const { return buffer_frames_; }
  // "the default output device" or the name in quotes.
  std::string described_name(Direction direction) const;

 private:
  struct Aside {
    uint32_t id = 0;
    uint64_t frames = 0;
    std::unique_ptr<DeviceState> state;
    std::unique_ptr<AudioSystem> system;
  };

  std::unique_ptr<AudioSystem> system_;
  uint32_t id_ = 0;
  std::unique_ptr<DeviceState> state_;
  Aside aside_;
  std::string name_;
  std::string driver_;
  uint32_t rate_hz_ = 0;
  int channels_ = 0;
  uint32_t buffer_frames_ = 0;
};

}  // namespace audio
