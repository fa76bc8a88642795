#pragma once
// Live audio from a sound card's input through SDL's capture, on the same
// driver as the output (the one the first device opened chose). The device
// delivers at its own rate and channel count on SDL's thread; the program
// takes what has arrived with read(), the first channel (mono, or the left)
// resampled to the rate it asked for.
//
// A device that is missing at the start, goes away (unplugged, sound server
// gone) or freezes (delivers nothing for kStallLimit) never stops the
// program: the source keeps one message for it, says why while it has no
// device, and tries every kRetryInterval to open it again.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/resampler.h"

namespace audio {

class AudioSystem;
struct CaptureShared;

class DeviceSource {
 public:
  static constexpr auto kStallLimit = std::chrono::milliseconds(1000);
  // A sound server that has been idle may take a second or so to start a
  // new stream.
  static constexpr auto kStartStallLimit = std::chrono::milliseconds(3000);
  static constexpr auto kRetryInterval = std::chrono::milliseconds(2000);

  DeviceSource();
  ~DeviceSource();
  DeviceSource(const DeviceSource&) = delete;
  DeviceSource& operator=(const DeviceSource&) = delete;

  // Starts capturing: `name` empty for the default input, else an input's
  // name or a part of it that only one name holds (case ignored). True when
  // the device captures now; false when it cannot be had yet (problem() says
  // why, and read() keeps trying).
  bool open(const std::string& name, uint32_t rate_hz);

  // Appends what arrived since the last call; watches the device meanwhile
  // (lost, frozen, back). Call it often (every 10 ms or so).
  void read(std::vector<int16_t>& out);
  // Stops capturing; what has not been read is dropped.
  void close();

  // A message for the user, once: "No audio input: <cause>" when the device
  // could not be had or was lost, "Audio input back: <device>" when it was
  // taken back. Empty when nothing new happened.
  std::string take_message();
  // While there is no device: "No audio input: <cause>"; empty while it captures.
  const std::string& problem() const { return problem_; }
  bool capturing() const { return device_id_ != 0; }

  const std::string& device_name() const { return device_name_; }
  uint32_t device_rate_hz() const { return device_rate_hz_; }
  int device_channels() const { return device_channels_; }
  // Samples dropped because read() came too late (the ring was full).
  uint64_t overruns() const;

 private:
  struct StuckDevice {
    uint32_t id = 0;
    uint64_t frames = 0;
    std::unique_ptr<CaptureShared> shared;
    std::unique_ptr<AudioSystem> system;
  };

  bool open_device(std::string& error);
  void close_device();
  void lose(const std::string& cause, bool stuck);
  bool stuck_device_settled();
  void abandon_stuck_device();
  std::string described_name() const;

  std::string query_;
  uint32_t rate_hz_ = 0;
  bool opened_ = false;  // open() was called and close() not yet
  std::unique_ptr<AudioSystem> system_;
  uint32_t device_id_ = 0;
  std::unique_ptr<CaptureShared> shared_;
  std::unique_ptr<Resampler> resampler_;
  std::vector<int16_t> raw_;
  std::vector<int16_t> resampled_;
  std::string device_name_;
  uint32_t device_rate_hz_ = 0;
  int device_channels_ = 0;

  using Clock = std::chrono::steady_clock;
  Clock::time_point last_read_{};
  uint64_t seen_frames_ = 0;
  Clock::duration stalled_for_{};
  Clock::duration retry_in_{};
  StuckDevice stuck_;
  uint64_t overruns_before_ = 0;
  std::string problem_;
  std::string message_;
};

}  // namespace audio
