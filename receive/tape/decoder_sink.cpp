#include "receive/tape/decoder_sink.h"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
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

struct Wanted {
  bool locked = true;
  RxSetting setting;  // offset_hz: the band as tuned
};

bool same_reading(const Wanted& a, const Wanted& b) {
  if (a.locked != b.locked || a.setting.tone_base_hz != b.setting.tone_base_hz) return false;
  if (a.locked && (a.setting.speed != b.setting.speed || a.setting.lsb != b.setting.lsb || a.setting.big != b.setting.big))
    return false;
  return std::abs(a.setting.offset_hz - b.setting.offset_hz) <= kRetuneHz;
}

DecoderConfig config_for(const RxSetting& s, bool locked) {
  DecoderConfig config;
  config.input_rate_hz = kTapeRateHz;
  // The band moved by whole hertz moves the grid the reading looks for (its
  // tone base), so that a band tuned anywhere in the passband is read; the
  // search is centred on what is left.
  config.tone_base_hz = std::clamp(s.tone_base_hz + static_cast<int>(std::trunc(s.offset_hz)), kMinToneBaseHz, kMaxToneBaseHz);
  // Unlocked, the setting is found per transmission.
  if (locked) config.setting = RxSetting{s.speed, s.lsb, s.big};
  config.provisional = true;
  config.offset_range_hz = kOffsetRangeHz;
  const double most = kMostOffsetHz - kOffsetRangeHz;
  config.offset_centre_hz = std::clamp(s.offset_hz - (config.tone_base_hz - s.tone_base_hz), -most, most);
  return config;
}

// What the reading found, as an offset from the receive grid on `tone_base_hz`
// (the reading's own grid may lie whole hertz from it).
RxSetting found_on(const DecodedChar& c, int tone_base_hz) {
  RxSetting grid{c.setting.speed, c.setting.lsb, c.setting.big, tone_base_hz};
  RxSetting read = c.setting;
  read.offset_hz = c.offset_hz;
  grid.offset_hz = read.row_hz(0) - grid.row_pitch_hz(0);
  return grid;
}

double system_utc() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

class DecoderReader final : public LineReader {
 public:
  DecoderReader(const RxSetting& s, bool locked) : decoder_(config_for(s, locked)) {}
  void push(std::span<const int16_t> samples) override { decoder_.push(samples); }
  void finish() override { decoder_.finish(); }
  std::vector<DecodeEvent> take_events() override { return decoder_.take_events(); }
  void set_provisional(bool on) override { decoder_.set_provisional(on); }
  std::string provisional(bool& starts_line) const override {
    starts_line = decoder_.provisional_starts_line();
    return decoder_.provisional();
  }
  size_t held_samples() const override { return decoder_.held_samples(); }
  double held_rate_hz() const override { return kBasebandHz; }

 private:
  Decoder decoder_;
};

}  // namespace

DecoderSink::DecoderSink(Tape& tape, LineReaderMaker make)
    : tape_(tape),
      make_(make ? std::move(make)
                 : [](const RxSetting& s, bool locked) { return std::make_unique<DecoderReader>(s, locked); }),
      most_backlog_(static_cast<size_t>(kMostBacklogSeconds * kTapeRateHz)),
      wanted_(tape.wanted()),
      locked_(tape.locked()),
      utc_now_(system_utc) {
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

void DecoderSink::set_line_time(LineTime time, std::function<double()> utc_now) {
  std::lock_guard lock(mutex_);
  line_time_ = time;
  if (utc_now) utc_now_ = std::move(utc_now);
}

void DecoderSink::set_log(std::FILE* log, const std::string& name) {
  std::lock_guard lock(mutex_);
  log_ = log;
  log_name_ = name;
}

std::string DecoderSink::log_error() const {
  std::lock_guard lock(mutex_);
  return log_error_;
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
      written_ += samples.size();
      if (line_time_ == LineTime::kUtc) written_utc_ = utc_now_();
      wanted_ = tape_.wanted();
      locked_ = tape_.locked();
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
  return lines_.empty() ? std::string() : lines_.back().text;
}

std::string DecoderSink::shown_provisional() const {
  std::lock_guard lock(mutex_);
  return provisional_;
}

std::deque<RxLine> DecoderSink::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

DecoderSink::Figures DecoderSink::figures() const {
  std::lock_guard lock(mutex_);
  Figures f;
  f.backlog_samples = pending_.size();
  f.held_seconds = held_seconds_;
  f.line_bytes = lines_.empty() ? 0 : lines_.back().text.size();
  f.fresh_starts = fresh_starts_;
  f.stopped = !failure_.empty();
  return f;
}

void DecoderSink::show() {
  std::deque<RxLine> lines;
  LineTime time = LineTime::kUtc;
  std::string failure, log_failure, provisional;
  bool starts_line = false;
  bool changed = false, lines_changed = false, show_text = false;
  {
    std::lock_guard lock(mutex_);
    if (!failure_.empty() && !failure_shown_) {
      failure_shown_ = true;
      failure = failure_;
    }
    if (!log_error_.empty() && !log_error_shown_) {
      log_error_shown_ = true;
      log_failure = log_error_;
    }
    if (shown_changes_ != drawn_changes_) {
      drawn_changes_ = shown_changes_;
      lines = lines_;
      time = line_time_;
      provisional = provisional_;
      starts_line = provisional_starts_line_;
      changed = true;
      lines_changed = lines_generation_ != drawn_lines_generation_;
      drawn_lines_generation_ = lines_generation_;
      // The text row is there from the first text on; early text that went
      // leaves it as it was before.
      show_text = !lines.empty() || !provisional.empty() || text_shown_;
      text_shown_ = text_shown_ || show_text;
    }
  }
  if (!failure.empty()) tape_.set_reader_state("Decoder stopped: " + failure);
  if (!log_failure.empty()) tape_.show_notice(log_failure);
  if (!changed || !show_text) return;
  tape_.set_lines(lines, time, provisional, starts_line);
  if (!lines_changed || lines.empty()) return;
  // The tape follows the setting of the newest line (the newest transmission).
  tape_.follow(lines.back().setting);
}

void DecoderSink::write_log(const std::vector<RxLine>& ended) {
  std::FILE* log;
  LineTime time;
  {
    std::lock_guard lock(mutex_);
    log = log_;
    time = line_time_;
  }
  if (!log) return;
  for (const RxLine& line : ended) {
    errno = 0;
    const std::string text = log_line(line, time) + "\n";
    const bool ok = std::fputs(text.c_str(), log) >= 0 && std::fflush(log) == 0;
    if (ok) continue;
    std::lock_guard lock(mutex_);
    if (log_error_.empty()) log_error_ = "cannot write " + log_name_ + ": " + std::strerror(errno ? errno : EIO);
    std::clearerr(log);
  }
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
  Wanted following;
  std::unique_ptr<LineReader> reader;
  uint64_t reader_start = 0;  // the first sample (of all written) the reading was given
  bool reading_early = true;  // as the decoder reads from the start
  RxLines lines;
  std::vector<int16_t> audio;
  for (;;) {
    Wanted heard;
    bool finishing = false, skipped = false, early = true;
    uint64_t end = 0;
    double end_utc = 0;
    LineTime time = LineTime::kUtc;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || finishing_ || !pending_.empty(); });
      if (stop_) return;
      audio.swap(pending_);
      pending_.clear();
      heard = {locked_, wanted_};
      finishing = finishing_;
      early = !waits_for_reading_;
      skipped = std::exchange(skipped_, false);
      end = written_;
      end_utc = written_utc_;
      time = line_time_;
      busy_ = true;
    }
    taken_.notify_all();
    const uint64_t begin = end - audio.size();
    // When sample n (of all written) was heard, as the lines count time.
    const auto time_of = [&](double n) {
      const double into = n / kTapeRateHz;
      if (time == LineTime::kIntoRecording) return into;
      return end_utc - (static_cast<double>(end) / kTapeRateHz - into);
    };
    // After audio given up, or when the reading holds more than any glyph
    // needs (it can never decide the next one), it starts again here.
    const bool afresh = reader && (skipped || static_cast<double>(reader->held_samples()) >
                                                  kMostHeldSeconds * reader->held_rate_hz());
    bool transmission_over = false;
    const auto take_text = [&] {
      for (const DecodeEvent& e : reader->take_events()) {
        if (e.kind == DecodeEvent::Kind::kLineEnd) {
          lines.end_line();
          transmission_over = true;
          continue;
        }
        // The full block (the tune-up's) as the block it paints.
        const std::string ch = e.ch.c == 127 ? std::string("\u2588") : std::string(1, e.ch.c);
        lines.add(ch, time_of(static_cast<double>(reader_start) + e.ch.time_s * kTapeRateHz),
                  found_on(e.ch, following.setting.tone_base_hz), e.ch.cw, kCwLineMark);
      }
    };
    const bool retuned = reader && !same_reading(heard, following);
    if (!reader || afresh || retuned) {
      // In another setting the reading so far ends with what it has heard.
      if (retuned && !afresh) {
        reader->finish();
        take_text();
      }
      // A new reading begins a line of its own.
      lines.end_line();
      reader.reset();
      following = heard;
      reader = make_(following.setting, following.locked);
      reader_start = begin;
      reading_early = true;
    }
    if (early != reading_early) {
      reading_early = early;
      reader->set_provisional(early);
    }
    reader->push(audio);
    if (finishing) reader->finish();
    take_text();
    if (finishing) lines.end_line();
    write_log(lines.take_ended());
    bool starts_line = false;
    std::string provisional = finishing ? std::string() : reader->provisional(starts_line);
    for (size_t at = 0; (at = provisional.find('\x7f', at)) != std::string::npos;) provisional.replace(at, 1, "\u2588");
    const double held_s = static_cast<double>(reader->held_samples()) / reader->held_rate_hz();
    {
      std::lock_guard lock(mutex_);
      if (lines.generation() != lines_generation_) {
        lines_ = lines.lines();
        lines_generation_ = lines.generation();
        ++shown_changes_;
      }
      if (provisional != provisional_ || starts_line != provisional_starts_line_) {
        provisional_ = provisional;
        provisional_starts_line_ = starts_line;
        ++shown_changes_;
      }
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
