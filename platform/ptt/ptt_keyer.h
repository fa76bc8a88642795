#pragma once
// When the transmitter is keyed. Before a stretch of signal the rig is keyed
// and the lead time passes in silence; it stays keyed through pauses up to
// the hang time and is let go once the last tone has died away, the audio
// queued ahead of the sound card has played and the tail has passed. The
// off decision runs on the clock's ticks, which come also while the program
// idles. A driver that fails is never asked to key again, and the rig is
// unkeyed on every way out.
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/audio_latency.h"
#include "platform/ptt/ptt_driver.h"
#include "platform/ptt/ptt_settings.h"
#include "platform/sample_clock.h"
#include "platform/transmitter.h"

namespace ptt {

struct PttTiming {
  int lead_ms = kDefaultLeadMs;
  int tail_ms = kDefaultTailMs;
  int hang_ms = kDefaultHangMs;
  int latency_ms = platform::kDefaultLatencyMs;  // audio queued ahead of the air
};

class PttKeyer final : public platform::Transmitter, public platform::TickListener {
 public:
  // The last tone's release must be over before the rig is let go: the piano
  // voice takes about 274 ms to fall to -60 dB.
  static constexpr int kReleaseMs = 300;

  // The clock is the one platform::delay renders through; program time is
  // read from its samples, exact to the sample within a wait.
  PttKeyer(PttDriver& driver, const PttTiming& timing, const platform::SampleClock& clock);

  void begin_signal() override;
  void end_signal() override;
  // As end_signal(), without the hang: nothing more is coming.
  void abort_signal() override;
  void on_tick() override;

  // The normal end: while keyed, lets program time run on in silence until
  // the last tone has died away and the tail has passed, so that draining the
  // audio afterwards puts all of it on the air before release().
  void wind_down();
  // Unkeys now and closes the driver (every way out; safe to repeat).
  void release();

  // The program is about to stop (job control): unkeys now if keyed.
  void pause();
  // The program runs again: keys again if pause() unkeyed. Returns the lead
  // in ms, which must pass in real time before the signal goes on (program
  // time stood still over the stop), 0 when nothing was keyed.
  int resume();

  bool keyed() const { return keyed_; }
  bool failed() const { return failed_; }
  // The first failure, empty while all is well; whether it came only at the
  // release, when the run was over.
  const std::string& failure() const { return failure_; }
  bool failed_at_release() const { return failed_at_release_; }
  // Program time in ms of the samples rendered so far.
  double now_ms() const;
  // When the rig will be let go if no signal comes first (samples).
  uint64_t off_at_samples() const { return off_at_; }

  // Each switch is written as "<program ms> on|off|fail", one a line.
  void set_log(std::FILE* log) { log_ = log; }
  // The system's reason a line could not be written to the log, empty while
  // all is well; the log takes no more lines after it.
  const std::string& log_error() const { return log_error_; }

 private:
  void unkey();
  void fail(const std::string& message);
  void log(const char* event);

  PttDriver& driver_;
  PttTiming timing_;
  const platform::SampleClock& clock_;
  bool keyed_ = false;
  bool in_signal_ = false;
  bool failed_ = false;
  bool released_ = false;
  bool paused_keyed_ = false;
  bool failed_at_release_ = false;
  uint64_t last_end_ = 0;  // samples, at the last end_signal()
  uint64_t off_at_ = 0;    // samples
  std::string failure_;
  std::FILE* log_ = nullptr;
  std::string log_error_;
};

}  // namespace ptt
