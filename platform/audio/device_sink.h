#pragma once
// Live audio to a sound card. Under PulseAudio or PipeWire it goes through a
// stream of the sound server's own API (platform/audio/pulse_playback.h);
// with no sound server (plain ALSA), or when SDL_AUDIODRIVER names another
// driver, through SDL's audio. The chip's signal is resampled to the card's
// own rate and queued; write() blocks while more than the target latency is
// queued, so the program runs at the card's pace and what the screen shows is
// what is on the air.
//
// A card that goes away while running (unplugged, sound server gone) never
// stops the program: the sink keeps one message for it, stops pacing (the
// clock falls back to the system clock; the signal goes on in silence) and
// tries every 2 s of audio to open the card again.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/resampler.h"
#include "platform/audio/sdl_device.h"
#include "platform/audio_latency.h"
#include "platform/audio_sink.h"

namespace audio {

struct PlaybackState;
class PulsePlayback;

using platform::kDefaultLatencyMs;
using platform::kMaxLatencyMs;
using platform::kMinLatencyMs;

class DeviceSink final : public platform::AudioSink {
 public:
  DeviceSink();
  ~DeviceSink() override;
  DeviceSink(const DeviceSink&) = delete;
  DeviceSink& operator=(const DeviceSink&) = delete;

  // Opens the output: `name` empty for the default device, else a device's
  // name or a part of it that only one name holds (case ignored). The device
  // starts at once, playing silence until the first latency_ms of the signal
  // are queued; every channel it has gets the same signal. Takes a few tens
  // of ms (the device fills its own buffer first). On failure returns false
  // with one line in `error` (an unknown or ambiguous name lists the devices).
  bool open(const std::string& name, int latency_ms, std::string& error);

  void write(std::span<const int16_t> samples) override;
  // Plays out everything queued (nothing of the signal is cut off), then
  // closes the device: about latency_ms plus 100 ms. A device that hangs
  // meanwhile is given up after 0.5 s without progress.
  void finish() override;
  // Plays out everything queued, then plays silence until the next write,
  // from which the signal starts whole again: about latency_ms plus 100 ms.
  void rest() override;
  // True while the device plays and sets the pace.
  bool paces() const override { return state_ == State::kPlaying; }

  // A message for the user, once: "No audio output: <cause>" when the device
  // was lost (e.g. 'No audio output: "USB Audio CODEC" was disconnected'),
  // "Audio output back: <device>" when it was taken back. Empty when nothing
  // new happened.
  std::string take_message();

  // The device in use: its name (for the default device, empty when the
  // driver does not tell, as plain ALSA does), its rate, and the driver.
  const std::string& device_name() const { return device_name_; }
  uint32_t rate_hz() const { return rate_hz_; }
  int channels() const { return channels_; }
  const std::string& driver() const { return driver_; }
  int latency_ms() const { return latency_ms_; }
  // Frames of one callback buffer (SDL holds one, the sound server about one
  // more), or of one block written to the sound server's stream.
  uint32_t buffer_frames() const { return buffer_frames_; }
  // Signal queued ahead of the device right now, in ms. Through the sound
  // server's own stream: ahead of the air, the server's buffer and the
  // card's included.
  double queued_ms() const;
  // What the device itself holds ahead of the speaker, as measured when it
  // started (the frames it took before it asked at its own pace): SDL's
  // buffer and the sound server's, or ALSA's periods. The output latency is
  // about queued_ms() + device_buffer_ms() (plus the server's sink latency).
  // Through the sound server's own stream: the card's buffer as the server
  // last said (part of queued_ms()).
  double device_buffer_ms() const;
  // Times the queue ran dry while playing (the card played silence that was not
  // in the signal). Counted by the callback; cumulative over reopens.
  uint64_t underruns() const;

 private:
  enum class State { kClosed, kPlaying, kLost, kFinished };

  bool open_device(std::string& error);
  // The sound server's stream: taken when it plays, lost with the cause.
  bool take_stream(std::string& error);
  void lose_stream(int outcome);
  void retry_stream(size_t samples);
  void await_first_fill();
  void close_device();
  void lose(const std::string& cause, bool stuck);
  void retry(size_t samples);
  bool wait_step();
  bool queue(std::span<const int16_t> frames);
  void play_out();
  // Lets the device play everything queued and what its own buffers hold;
  // false when it was lost meanwhile.
  bool drain();
  std::string described_name() const;

  State state_ = State::kClosed;
  std::string query_;
  int latency_ms_ = kDefaultLatencyMs;
  SdlDevice device_;
  // Through the sound server: the stream, or while lost an attempt to have it again.
  bool use_server_ = false;
  std::unique_ptr<PulsePlayback> stream_;
  uint64_t attempt_samples_ = 0;
  PlaybackState* shared_ = nullptr;  // the open device's state, owned by device_
  std::unique_ptr<Resampler> resampler_;
  std::vector<int16_t> resampled_;
  std::string device_name_;
  std::string driver_;
  uint32_t rate_hz_ = 0;
  int channels_ = 0;
  uint32_t buffer_frames_ = 0;
  uint32_t fill_frames_ = 0;
  size_t target_frames_ = 0;

  // Watchdog: the device's callback must keep asking for audio.
  uint64_t seen_device_frames_ = 0;
  std::chrono::steady_clock::duration stalled_for_{};
  std::chrono::microseconds wait_slice_{10000};  // how long one wait for the device may take

  // While lost: chip samples until the next attempt to reopen.
  uint64_t retry_in_samples_ = 0;
  uint64_t underruns_before_ = 0;
  std::string message_;
};

}  // namespace audio
