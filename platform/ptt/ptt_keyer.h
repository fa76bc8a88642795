#pragma once
// When the transmitter is keyed. Before a stretch of signal the rig is keyed
// and the lead time passes in silence; it stays keyed through pauses up to
// the hang time and is let go once the last tone has died away, the audio
// queued ahead of the sound card has played and the tail has passed. The
// off decision runs on the clock's ticks, which come also while the program
// idles. A driver that fails is never asked to key again, and the rig is
// unkeyed on every way out.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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
  int64_t timeout_ms = 0;                         // the longest single keying; 0: no limit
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

  // The rig was let go behind the keyer's back (by the guard, or on purpose
  // by the session): it counts as unkeyed, and is keyed again with the lead,
  // in real time, before more of the signal goes out: at the next tick when a
  // signal is under way, at the next signal within the hang otherwise.
  // unkey_first: the keyer unkeys it itself first (its guard is gone).
  void let_go(const std::string& notice, bool unkey_first = false);
  // Whether the sound card plays: while it does not, the rig is let go after
  // its tail and nothing keys it; once it plays again, keying goes on.
  void set_card_playing(bool playing);

  // Lets ms of real time pass (program time stands still), telling the
  // driver meanwhile that the program is alive; cut short by an ending signal.
  void wait_real_time(int ms);

  // A line for the operator about the keying, once each, as it happens
  // (empty when nothing new happened).
  std::string take_notice();

  // The time-out ended a keying: nothing is keyed until go_on().
  bool timed_out() const { return timed_out_; }
  void go_on() { timed_out_ = false; }

  bool keyed() const { return keyed_; }
  // The rig's state is not known (a switch failed): nothing is keyed.
  bool failed() const { return failed_; }
  // The run ends with the rig's state not known: the last unkey failed.
  bool left_unsure() const { return released_ && failed_; }
  // The first failure, empty while all is well; whether it came only at the
  // release, when the run was over.
  const std::string& failure() const { return failure_; }
  bool failed_at_release() const { return failed_at_release_; }
  // Program time in ms of the samples rendered so far.
  double now_ms() const;
  // When the rig will be let go if no signal comes first (samples).
  uint64_t off_at_samples() const { return off_at_; }

  // Called at once after each switch (before the lead passes), so that what
  // shows the keying is never a tick behind the rig.
  void set_switch_hook(std::function<void()> hook) { on_switch_ = std::move(hook); }

  // Each switch is written as "<program ms> on|off|fail", one a line.
  void set_log(std::FILE* log) { log_ = log; }
  // The system's reason a line could not be written to the log, empty while
  // all is well; the log takes no more lines after it.
  const std::string& log_error() const { return log_error_; }

 private:
  void unkey();
  void fail(const std::string& message);
  void log(const char* event);
  // Keys now and lets the lead pass in real time (program time stands still).
  void key_in_real_time();
  // One try to have a rig of unknown state let go and confirm it; may_key:
  // keys again at once (with the lead) when it has and a signal is under way.
  void try_settling(bool may_key);
  // Asks the rig, now and then, whether it still answers and agrees.
  void check_rig();
  void notice(const std::string& line);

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
  uint64_t keyed_at_ = 0;  // samples, at the last PTT on
  bool rekey_ = false;     // let go behind its back within the hang: the next signal keys in real time
  bool rekey_now_ = false; // let go behind its back within a signal: keyed again at the next tick
  bool card_playing_ = true;
  uint64_t card_off_at_ = 0;  // samples: the card has gone, the rig goes after the tail
  bool card_let_go_ = false;  // the rig was let go for the card
  bool timed_out_ = false;    // the time-out ended a keying: nothing is keyed until go_on()
  uint64_t next_settle_ = 0;       // samples: the next try to have the rig let go
  uint64_t settle_backoff_ms_ = 0;  // the wait before the try after that
  uint64_t next_check_ = 0;         // samples: the next look at the rig
  uint64_t check_asked_at_ = 0;     // samples: when the look under way was asked, 0 for none
  std::vector<std::string> notices_;
  std::function<void()> on_switch_;
  std::string failure_;
  std::FILE* log_ = nullptr;
  std::string log_error_;
};

}  // namespace ptt
