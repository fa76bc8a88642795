#pragma once
// Live audio from a sound card's input. Under PulseAudio or PipeWire (the
// driver SDL chose, as for the output) it is captured through the sound
// server's own API on a thread of its own (platform/audio/pulse_capture.h);
// elsewhere (plain ALSA) through SDL's capture. The program takes what has
// arrived with read(): the first channel (mono, or the left) resampled to the
// rate it asked for.
//
// A device that is missing at the start, goes away (unplugged, sound server
// gone) or freezes (delivers nothing at all for kStallLimit) never stops the
// program: the source keeps one message for it, says why while it has no
// device, and tries every kRetryInterval to have it again, for as long as it
// runs. A slow input is not a frozen one: only a device that delivers no
// frame at all is given up, and only time spent in read() counts, so a
// loaded machine that reads late does not trip it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/resampler.h"
#include "platform/audio/sdl_device.h"

namespace audio {

struct CaptureState;
class PulseCapture;

// What a capture has done since open(), in frames at the device's rate.
struct CaptureCounts {
  uint64_t delivered = 0;  // handed to the program by the device
  // Taken from the source for this capture, as the sound server last said
  // (refreshed about once a second); 0 where the driver does not tell.
  uint64_t produced = 0;
  // What had been delivered when the server said so: produced less this is
  // what was on its way then (the server's queue and the socket), or lost.
  uint64_t delivered_then = 0;
  uint64_t overruns = 0;  // dropped: read() came too late and the ring was full
  uint64_t holes = 0;     // the server had nothing there: silence in their place
};

class DeviceSource {
 public:
  static constexpr auto kStallLimit = std::chrono::milliseconds(4000);
  // A sound server that has been idle may take a second or so to start a
  // new stream, more on a loaded machine.
  static constexpr auto kStartStallLimit = std::chrono::milliseconds(8000);
  static constexpr auto kRetryInterval = std::chrono::milliseconds(2000);
  // How long open() waits for the sound server to start the capture.
  static constexpr auto kOpenWait = std::chrono::milliseconds(2000);
  // A reconnection that has not come up in this time starts again.
  static constexpr auto kAttemptLimit = std::chrono::milliseconds(5000);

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
  // (lost, frozen, back). Call it often (every 10 ms or so); it never waits
  // on the device.
  void read(std::vector<int16_t>& out);
  // Stops capturing; what has not been read is dropped.
  void close();

  // A message for the user, once: "No audio input: <cause>" when the device
  // could not be had or was lost, "Audio input back: <device>" when it was
  // taken back. Empty when nothing new happened.
  std::string take_message();
  // While there is no device: "No audio input: <cause>"; empty while it captures.
  const std::string& problem() const { return problem_; }
  bool capturing() const { return capturing_; }

  const std::string& device_name() const { return device_name_; }
  uint32_t device_rate_hz() const { return device_rate_hz_; }
  int device_channels() const { return device_channels_; }
  // "pulseaudio" when the sound server's own API captures, else SDL's driver.
  const std::string& driver() const { return driver_; }
  // Samples dropped because read() came too late (the ring was full).
  uint64_t overruns() const { return counts().overruns; }
  // Every frame the devices delivered and lost since open(), over reopens.
  CaptureCounts counts() const;

 private:
  using Clock = std::chrono::steady_clock;

  // Starts to have the device again: SDL's at once, the server's capture on
  // its own thread (attempt_settled() says when it is there).
  bool begin_attempt(std::string& error);
  bool attempt_settled(std::string& error);
  bool became_capturing(std::string& error);
  bool open_sdl(std::string& error);
  void close_device(bool stuck);
  void lose(const std::string& cause, bool stuck);
  std::string described_name() const;
  CaptureState* state() const;

  std::string query_;
  uint32_t rate_hz_ = 0;
  bool opened_ = false;  // open() was called and close() not yet
  bool use_pulse_ = false;
  bool capturing_ = false;
  std::string driver_;
  SdlDevice sdl_;
  std::unique_ptr<PulseCapture> pulse_;
  Clock::duration attempt_for_{};
  std::unique_ptr<Resampler> resampler_;
  std::vector<int16_t> raw_;
  std::vector<int16_t> resampled_;
  std::string device_name_;
  uint32_t device_rate_hz_ = 0;
  int device_channels_ = 0;

  Clock::time_point last_read_{};
  Clock::duration since_count_{};
  uint64_t seen_frames_ = 0;
  Clock::duration stalled_for_{};
  Clock::duration retry_in_{};
  CaptureCounts before_;
  std::string problem_;
  std::string message_;
};

}  // namespace audio
