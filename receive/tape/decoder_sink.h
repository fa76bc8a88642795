#pragma once
// The decoder under the tape: the received audio at the tape's rate in, the
// line being read on the tape's text line, in the tape's own receive setting
// and tuning (a new setting, or the band moved far, starts the reading
// afresh). Reading runs in a thread of its own, so that finding a
// transmission's lattice, a burst of work, never holds up the caller (the
// transmit loop feeds the tape between the chunks it plays); the text shown
// is what the reading has reached when audio is next written.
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
// - the line keeps its newest kLineKept bytes.
// A failure inside the reading (memory that cannot be had) stops the
// reading alone, said once on the tape's top line; the tape and whatever
// feeds it go on.
#include <condition_variable>
#include <cstdint>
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
  // The audio it holds, in samples of its own rate.
  virtual size_t held_samples() const = 0;
  // Its own rate, for held_samples().
  virtual double held_rate_hz() const = 0;
};

// Makes the reader for a receive setting (and its tuning).
using LineReaderMaker = std::function<std::unique_ptr<LineReader>(const RxSetting&)>;

class DecoderSink final : public platform::AudioSink {
 public:
  static constexpr double kMostBacklogSeconds = 20.0;
  static constexpr double kMostHeldSeconds = 120.0;
  static constexpr size_t kLineKept = 1000;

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
  // waits in write() while the backlog is full, so nothing is given up.
  void set_waits_for_reading(bool wait);

  // The line shown: the one being read, or the last one until the next begins.
  std::string shown() const;
  // Waits until the reading has taken in everything written so far.
  void wait_until_read();

  // What the buffers hold, and how often the reading started again.
  struct Figures {
    size_t backlog_samples = 0;   // written, not yet taken by the reading
    double held_seconds = 0.0;    // held by the reading
    size_t line_bytes = 0;
    int fresh_starts = 0;         // readings begun again on fresh audio
    bool stopped = false;         // the reading failed and stopped
  };
  Figures figures() const;

 private:
  void run();
  void read_until_stopped();
  void stop_reading(const std::string& why);
  void show();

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
  RxSetting setting_;                // the tape's, as the pending audio was heard in
  bool finishing_ = false, finished_ = false, stop_ = false;
  std::string line_;                 // what the reading shows
  std::string drawn_;                // what the tape was last given
  std::string failure_;              // why the reading stopped; empty while it runs
  bool failure_shown_ = false;
  double held_seconds_ = 0.0;
  int fresh_starts_ = 0;
  std::thread worker_;
};

}  // namespace receive
