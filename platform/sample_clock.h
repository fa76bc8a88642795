#pragma once
// The program's clock: a wait of T ms renders exactly that much audio from the
// source and hands it to the sinks. Over any sequence of waits totalling T ms
// exactly round(T * 49.716) samples exist, so keying never drifts.
#include <array>
#include <chrono>
#include <cstdint>

#include "platform/audio_sink.h"
#include "platform/audio_source.h"
#include "platform/delay.h"
#include "platform/output_level.h"

namespace platform {

// Called between the chunks of a wait (about every 10 ms of audio): lets the
// terminal redraw and the keyboard collect keys while a long wait runs.
class TickListener {
 public:
  virtual ~TickListener() = default;
  virtual void on_tick() = 0;
};

enum class Pacing {
  kNone,         // as fast as the CPU allows (files, scripted runs)
  kSystemClock,  // real time by the system clock when no sink paces
};

// A wait ends early while the operator's abort key waits in the type-ahead
// (platform/signal_abort.h): at the first whole millisecond after the chunk
// in which it was seen, so program time stays in whole milliseconds and the
// rounding below holds. During a wait, elapsed_ms() is the time rendered so
// far, so what the tick listeners do is stamped with the time it happens.
class SampleClock final : public DelayBackend, public OutputLevel {
 public:
  static constexpr size_t kMaxSinks = 8;
  static constexpr size_t kMaxListeners = 16;
  static constexpr size_t kChunkSamples = 497;  // about 10 ms at the chip's rate; at most this

  explicit SampleClock(AudioSource* source);

  void add_sink(AudioSink* sink);
  void add_listener(TickListener* listener);
  void set_pacing(Pacing pacing);
  Pacing pacing() const { return pacing_; }
  // Transmit level applied after the chip, 0 dB down to -40 dB.
  void set_level_db(double db) override;

  void delay(uint16_t ms) override;
  uint64_t elapsed_ms() const override;
  uint64_t samples_rendered() const { return rendered_; }
  // The source's rate: samples per second of program time.
  uint32_t rate_hz() const { return source_->rate_hz(); }

  // Completes every sink (drains a device, finalises files).
  void finish();
  // The program is about to stand still: every sink plays out and falls
  // silent, and pacing by the system clock starts afresh when the waits go
  // on, without a burst to catch up with the time stood still.
  void rest();

 private:
  // False when the wait was cut short by the abort key.
  bool render_to(uint64_t target);
  void pace();
  bool sink_paces() const;

  AudioSource* source_;
  std::array<AudioSink*, kMaxSinks> sinks_{};
  size_t n_sinks_ = 0;
  std::array<TickListener*, kMaxListeners> listeners_{};
  size_t n_listeners_ = 0;
  Pacing pacing_ = Pacing::kNone;
  int32_t gain_q15_ = 32768;  // level as a Q15 factor; 32768 is 0 dB
  uint64_t total_ms_ = 0;
  bool in_wait_ = false;
  uint64_t rendered_ = 0;
  std::chrono::steady_clock::time_point pace_origin_{};
  uint64_t pace_origin_samples_ = 0;
  bool pace_started_ = false;
  std::array<int16_t, kChunkSamples> chunk_{};
};

// Renders silence: stands in for a chip where nothing answers.
class SilentSource final : public AudioSource {
 public:
  explicit SilentSource(uint32_t rate_hz) : rate_hz_(rate_hz) {}
  void render(int16_t* out, size_t n) override;
  uint32_t rate_hz() const override { return rate_hz_; }

 private:
  uint32_t rate_hz_;
};

}  // namespace platform
