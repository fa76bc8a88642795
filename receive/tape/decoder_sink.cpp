#include "receive/tape/decoder_sink.h"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <system_error>
#include <utility>

#include "receive/decode/decoder_baseband.h"

namespace receive {

namespace {

// The band moved this far from where the reading searches starts it afresh.
constexpr double kRetuneHz = 10.0;
constexpr double kOffsetRangeHz = 20.0;

bool same_reading(const RxSetting& a, const RxSetting& b) {
  return a.speed == b.speed && a.lsb == b.lsb && a.big == b.big && std::abs(a.offset_hz - b.offset_hz) <= kRetuneHz;
}

DecoderConfig config_for(const RxSetting& s) {
  DecoderConfig config;
  config.input_rate_hz = kTapeRateHz;
  // The band moved by whole hertz moves the grid the reading looks for (its
  // tone base), so that a band tuned anywhere in the passband is read; the
  // search is centred on what is left.
  config.tone_base_hz = std::clamp(kGridBaseHz + static_cast<int>(std::trunc(s.offset_hz)), kMinToneBaseHz, kMaxToneBaseHz);
  config.setting = RxSetting{s.speed, s.lsb, s.big};
  config.offset_range_hz = kOffsetRangeHz;
  const double most = kMostOffsetHz - kOffsetRangeHz;
  config.offset_centre_hz = std::clamp(s.offset_hz - (config.tone_base_hz - kGridBaseHz), -most, most);
  return config;
}

class DecoderReader final : public LineReader {
 public:
  explicit DecoderReader(const RxSetting& s) : decoder_(config_for(s)) {}
  void push(std::span<const int16_t> samples) override { decoder_.push(samples); }
  void finish() override { decoder_.finish(); }
  std::vector<DecodeEvent> take_events() override { return decoder_.take_events(); }
  size_t held_samples() const override { return decoder_.held_samples(); }
  double held_rate_hz() const override { return kBasebandHz; }

 private:
  Decoder decoder_;
};

// The newest kLineKept bytes of a line, cut before a whole character.
void keep_newest(std::string& line) {
  if (line.size() <= DecoderSink::kLineKept) return;
  size_t cut = line.size() - DecoderSink::kLineKept;
  while (cut < line.size() && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) ++cut;
  line.erase(0, cut);
}

}  // namespace

DecoderSink::DecoderSink(Tape& tape, LineReaderMaker make)
    : tape_(tape),
      make_(make ? std::move(make) : [](const RxSetting& s) { return std::make_unique<DecoderReader>(s); }),
      most_backlog_(static_cast<size_t>(kMostBacklogSeconds * kTapeRateHz)),
      setting_(tape.setting()) {
  try {
    worker_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had (the process's limits): the tape goes on without a reading.
    failure_ = "no thread for it";
    finished_ = true;
  }
}

DecoderSink::~DecoderSink() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void DecoderSink::set_waits_for_reading(bool wait) {
  std::lock_guard lock(mutex_);
  waits_for_reading_ = wait;
}

void DecoderSink::write(std::span<const int16_t> samples) {
  {
    std::unique_lock lock(mutex_);
    const auto room = [&] { return pending_.empty() || pending_.size() + samples.size() <= most_backlog_; };
    if (waits_for_reading_) taken_.wait(lock, [&] { return room() || finished_; });
    if (!finishing_ && !finished_) {
      if (!room()) {
        // The reading is that far behind the air: what waits for it is
        // given up, and it starts again on the audio that comes now.
        pending_.clear();
        skipped_ = true;
      }
      pending_.insert(pending_.end(), samples.begin(), samples.end());
      setting_ = tape_.setting();
    }
  }
  wake_.notify_one();
  show();
}

void DecoderSink::finish() {
  std::unique_lock lock(mutex_);
  if (!finishing_) {
    finishing_ = true;
    wake_.notify_one();
  }
  taken_.wait(lock, [this] { return finished_; });
  lock.unlock();
  show();
}

void DecoderSink::wait_until_read() {
  std::unique_lock lock(mutex_);
  taken_.wait(lock, [this] { return finished_ || (pending_.empty() && !busy_); });
}

std::string DecoderSink::shown() const {
  std::lock_guard lock(mutex_);
  return line_;
}

DecoderSink::Figures DecoderSink::figures() const {
  std::lock_guard lock(mutex_);
  Figures f;
  f.backlog_samples = pending_.size();
  f.held_seconds = held_seconds_;
  f.line_bytes = line_.size();
  f.fresh_starts = fresh_starts_;
  f.stopped = !failure_.empty();
  return f;
}

void DecoderSink::show() {
  std::string line, failure;
  {
    std::lock_guard lock(mutex_);
    line = line_;
    if (!failure_.empty() && !failure_shown_) {
      failure_shown_ = true;
      failure = failure_;
    }
  }
  if (!failure.empty()) tape_.set_reader_state("Decoder stopped: " + failure);
  if (line == drawn_) return;
  drawn_ = line;
  tape_.set_text_line(line);
}

void DecoderSink::run() {
  // Named, so that a look at the process's threads (top -H) finds it.
  pthread_setname_np(pthread_self(), "mthell-decoder");
  try {
    read_until_stopped();
  } catch (const std::bad_alloc&) {
    stop_reading("out of memory");
  } catch (const std::exception& e) {
    stop_reading(e.what());
  }
}

void DecoderSink::stop_reading(const std::string& why) {
  {
    std::lock_guard lock(mutex_);
    failure_ = why.empty() ? std::string("failed") : why;
    std::vector<int16_t>().swap(pending_);
    busy_ = false;
    finished_ = true;
  }
  taken_.notify_all();
}

void DecoderSink::read_until_stopped() {
  RxSetting following;
  std::unique_ptr<LineReader> reader;
  std::vector<int16_t> audio;
  std::string line;
  bool line_ended = false;
  for (;;) {
    RxSetting heard;
    bool finishing = false, skipped = false;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || finishing_ || !pending_.empty(); });
      if (stop_) return;
      audio.swap(pending_);
      pending_.clear();
      heard = setting_;
      finishing = finishing_;
      skipped = std::exchange(skipped_, false);
      busy_ = true;
    }
    taken_.notify_all();
    // After audio given up, or when the reading holds more than any glyph
    // needs (it can never decide the next one), it starts again here.
    const bool afresh = reader && (skipped || static_cast<double>(reader->held_samples()) >
                                                  kMostHeldSeconds * reader->held_rate_hz());
    bool transmission_over = false;
    const auto take_text = [&] {
      for (const DecodeEvent& e : reader->take_events()) {
        if (e.kind == DecodeEvent::Kind::kLineEnd) {
          line_ended = true;
          transmission_over = true;
          continue;
        }
        if (line_ended) line.clear();
        line_ended = false;
        // A line read as Morse starts with its mark.
        if (line.empty() && e.ch.cw) line = kCwLineMark;
        // The full block (the tune-up's) as the block it paints.
        line += e.ch.c == 127 ? std::string("\u2588") : std::string(1, e.ch.c);
      }
      keep_newest(line);
    };
    const bool retuned = reader && !same_reading(heard, following);
    if (!reader || afresh || retuned) {
      // In another setting the reading so far ends with what it has heard.
      if (retuned && !afresh) {
        reader->finish();
        take_text();
      }
      reader.reset();
      following = heard;
      reader = make_(following);
      // A new reading begins a line of its own.
      line_ended = true;
    }
    reader->push(audio);
    if (finishing) reader->finish();
    take_text();
    const double held_s = static_cast<double>(reader->held_samples()) / reader->held_rate_hz();
    {
      std::lock_guard lock(mutex_);
      line_ = line;
      held_seconds_ = held_s;
      if (afresh) ++fresh_starts_;
      busy_ = false;
      if (finishing) finished_ = true;
    }
    taken_.notify_all();
    if (finishing) return;
    // What the reading of a transmission took goes back to the system, so
    // that a station holds the memory of its quiet hours, not its busiest.
#if defined(__GLIBC__)
    if (transmission_over) malloc_trim(0);
#endif
  }
}

}  // namespace receive
