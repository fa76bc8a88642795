#pragma once
// The decoder under the tape: the received audio at the tape's rate in, the
// decoded lines on the tape (the newest on its text line, the others in its
// scroll-back) and in a log. The reading looks for what the tape wants: the
// setting found per transmission, which the tape then follows, or the one
// it has locked; on the band as the operator tuned it (a newly locked
// setting, the setting found again, or the band moved far starts the
// reading afresh). Reading runs in a thread of its own, so that finding a
// transmission's lattice, a burst of work, never holds up the caller (the
// transmit loop feeds the tape between the chunks it plays); what is shown
// is what the reading has reached when audio is next written.
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_sink.h"
#include "receive/rx_setting.h"
#include "receive/tape/rx_lines.h"
#include "receive/tape/tape.h"

namespace receive {

class DecoderSink final : public platform::AudioSink {
 public:
  explicit DecoderSink(Tape& tape);
  ~DecoderSink() override;
  DecoderSink(const DecoderSink&) = delete;
  DecoderSink& operator=(const DecoderSink&) = delete;

  // How the lines' times count (before the first write): UTC by `utc_now`
  // (seconds since 1970) when the audio is written, as a sound card's is; or
  // from the first sample written, as a recording's is.
  void set_line_time(LineTime time, std::function<double()> utc_now = {});
  // Appends every decoded line, once it has ended, to `log` (as log_line
  // writes it), flushed line by line. A failure to write is said once on the
  // tape's top line and kept in log_error(); the reading goes on.
  void set_log(std::FILE* log, const std::string& name);
  std::string log_error() const;

  // Audio at kTapeRateHz.
  void write(std::span<const int16_t> samples) override;
  // Reads what is left, ends the last line and shows it.
  void finish() override;

  // The newest line's text: the one being read, or the last one until the next begins.
  std::string shown() const;
  // Every line kept, oldest first.
  std::deque<RxLine> lines() const;

 private:
  void run();
  void show();
  void write_log(const std::vector<RxLine>& ended);

  Tape& tape_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<int16_t> pending_;
  uint64_t written_ = 0;       // samples written in all
  double written_utc_ = 0;     // when the last of them was written
  RxSetting wanted_;           // the tape's, as the pending audio was heard in
  bool locked_ = true;
  bool finishing_ = false, finished_ = false, stop_ = false;
  LineTime line_time_ = LineTime::kUtc;
  std::function<double()> utc_now_;
  std::FILE* log_ = nullptr;
  std::string log_name_, log_error_;
  bool log_error_shown_ = false;
  std::deque<RxLine> lines_;   // what the reading shows
  uint64_t lines_generation_ = 0, drawn_generation_ = 0;
  std::thread worker_;
};

}  // namespace receive
