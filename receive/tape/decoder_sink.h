#pragma once
// The decoder under the tape: the received audio at the tape's rate in, the
// decoded lines on the tape (the newest on its text line, the others in its
// scroll-back) and in a log. The reading looks for what the tape wants: the
// setting found per transmission, which the tape then follows, or the one
// it has locked; on the band as the operator tuned it (a newly locked
// setting, the setting found again, or the band moved far starts the
// reading afresh, on a line of its own). The newest line shows each glyph
// early, dim, as soon as the columns just past it are heard, and its
// decided text in place of that as the reading decides it; the log and the
// scroll-back hold decided text alone. Reading runs in a thread of its
// own, so that finding a transmission's lattice, a burst of work, never
// holds up the caller (the transmit loop feeds the tape between the chunks
// it plays); what is shown is what the reading has reached when audio is
// next written.
//
// Every buffer between the tape and the reading is bounded, so that a
// station listening for hours holds its memory and its reading keeps up
// with the air:
// - audio written while the reading is busy waits, up to kMostBacklogSeconds;
//   a reading that falls further behind gives up what waits and starts
//   again on the audio that comes next (a file read as fast as the CPU
//   allows waits for the reading instead: set_waits_for_reading);
// - a reading that holds more than kMostHeldSeconds of audio (one that can
//   never decide its next glyph) starts again on fresh audio;
// - the lines keep the newest RxLines::kKeptLines, each its newest
//   RxLines::kLineKept bytes.
// A failure inside the reading (memory that cannot be had) stops the
// reading alone, said once on the tape's top line; the tape and whatever
// feeds it go on.
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_sink.h"
#include "receive/decode/decoder.h"
#include "receive/rx_setting.h"
#include "receive/tape/rx_lines.h"
#include "receive/tape/tape.h"

namespace receive {

// What reads text from the audio: the decoder, or a test's stand-in.
class LineReader {
 public:
  virtual ~LineReader() = default;
  // Audio at kTapeRateHz.
  virtual void push(std::span<const int16_t> samples) = 0;
  virtual void finish() = 0;
  virtual std::vector<DecodeEvent> take_events() = 0;
  // What it has read early past the lines' text, not yet decided (shown
  // dim after it, or as a line of its own when `starts_line`).
  virtual std::string provisional(bool& starts_line) const {
    starts_line = false;
    return {};
  }
  // Whether to read early at all (not for a file read as fast as the CPU allows).
  virtual void set_provisional(bool) {}
  // The audio it holds, in samples of its own rate.
  virtual size_t held_samples() const = 0;
  // Its own rate, for held_samples().
  virtual double held_rate_hz() const = 0;
};

// Makes the reader for a receive setting (and its tuning): that setting
// alone when `locked`, else the setting found per transmission.
using LineReaderMaker = std::function<std::unique_ptr<LineReader>(const RxSetting&, bool locked)>;

class DecoderSink final : public platform::AudioSink {
 public:
  static constexpr double kMostBacklogSeconds = 20.0;
  static constexpr double kMostHeldSeconds = 120.0;

  // The reading is the decoder unless `make` says otherwise.
  explicit DecoderSink(Tape& tape, LineReaderMaker make = {});
  ~DecoderSink() override;
  DecoderSink(const DecoderSink&) = delete;
  DecoderSink& operator=(const DecoderSink&) = delete;

  // Audio at kTapeRateHz.
  void write(std::span<const int16_t> samples) override;
  // Reads what is left and shows the last line.
  void finish() override;
  // A writer faster than the air (a file read as fast as the CPU allows)
  // waits in write() while the backlog is full, so nothing is given up; its
  // text shows decided alone, as nobody watches it come.
  void set_waits_for_reading(bool wait);
  // How the lines' times count (before the first write): UTC by `utc_now`
  // (seconds since 1970) when the audio is written, as a sound card's is; or
  // from the first sample written, as a recording's is.
  void set_line_time(LineTime time, std::function<double()> utc_now = {});
  // Appends every decoded line, once it has ended, to `log` (as log_line
  // writes it), flushed line by line. A failure to write is said once on the
  // tape's top line and kept in log_error(); the reading goes on.
  void set_log(std::FILE* log, const std::string& name);
  std::string log_error() const;

  // The newest line's text: the one being read, or the last one until the next begins.
  std::string shown() const;
  // What shows dim after it (or on a line of its own): read early, not yet decided.
  std::string shown_provisional() const;
  // Every line kept, oldest first.
  std::deque<RxLine> lines() const;
  // Waits until the reading has taken in everything written so far.
  void wait_until_read();

  // What the buffers hold, and how often the reading started again.
  struct Figures {
    size_t backlog_samples = 0;   // written, not yet taken by the reading
    double held_seconds = 0.0;    // held by the reading
    size_t line_bytes = 0;        // the newest line's
    int fresh_starts = 0;         // readings begun again on fresh audio
    bool stopped = false;         // the reading failed and stopped
  };
  Figures figures() const;

 private:
  void run();
  void read_until_stopped();
  void stop_reading(const std::string& why);
  void show();
  void write_log(const std::vector<RxLine>& ended);

  Tape& tape_;
  LineReaderMaker make_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;     // the worker: audio, finish or stop
  std::condition_variable taken_;    // the writer: the worker took audio or is idle
  std::vector<int16_t> pending_;
  size_t most_backlog_;
  bool waits_for_reading_ = false;
  bool skipped_ = false;             // pending_ does not follow what was taken last
  bool busy_ = false;                // the worker is reading what it took
  RxSetting wanted_;                 // the tape's, as the pending audio was heard in
  bool locked_ = true;
  uint64_t written_ = 0;             // samples written in all
  double written_utc_ = 0;           // when the last of them was written
  LineTime line_time_ = LineTime::kUtc;
  std::function<double()> utc_now_;
  std::FILE* log_ = nullptr;
  std::string log_name_, log_error_;
  bool log_error_shown_ = false;
  std::deque<RxLine> lines_;         // what the reading shows
  std::string provisional_;          // and read early after them
  bool provisional_starts_line_ = false;
  bool text_shown_ = false;          // on the tape
  uint64_t drawn_lines_generation_ = 0;
  uint64_t lines_generation_ = 0;
  uint64_t shown_changes_ = 0, drawn_changes_ = 0;  // of the lines or what is read early
  bool finishing_ = false, finished_ = false, stop_ = false;
  std::string failure_;              // why the reading stopped; empty while it runs
  bool failure_shown_ = false;
  double held_seconds_ = 0.0;
  int fresh_starts_ = 0;
  std::thread worker_;
};

}  // namespace receive
