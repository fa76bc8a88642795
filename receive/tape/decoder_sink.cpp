#include "receive/tape/decoder_sink.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

#include "receive/decode/decoder.h"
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

std::unique_ptr<Decoder> decoder_for(const Wanted& w) {
  const RxSetting& s = w.setting;
  DecoderConfig config;
  config.input_rate_hz = kTapeRateHz;
  // The band moved by whole hertz moves the grid the reading looks for (its
  // tone base), so that a band tuned anywhere in the passband is read; the
  // search is centred on what is left.
  config.tone_base_hz = std::clamp(s.tone_base_hz + static_cast<int>(std::trunc(s.offset_hz)), kMinToneBaseHz, kMaxToneBaseHz);
  // Unlocked, the setting is found per transmission.
  if (w.locked) config.setting = RxSetting{s.speed, s.lsb, s.big};
  config.offset_range_hz = kOffsetRangeHz;
  const double most = kMostOffsetHz - kOffsetRangeHz;
  config.offset_centre_hz = std::clamp(s.offset_hz - (config.tone_base_hz - s.tone_base_hz), -most, most);
  return std::make_unique<Decoder>(config);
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

}  // namespace

DecoderSink::DecoderSink(Tape& tape)
    : tape_(tape), wanted_(tape.wanted()), locked_(tape.locked()), utc_now_(system_utc), worker_([this] { run(); }) {}

DecoderSink::~DecoderSink() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  worker_.join();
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
    std::lock_guard lock(mutex_);
    if (finishing_) return;
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    written_ += samples.size();
    if (line_time_ == LineTime::kUtc) written_utc_ = utc_now_();
    wanted_ = tape_.wanted();
    locked_ = tape_.locked();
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
  wake_.wait(lock, [this] { return finished_; });
  lock.unlock();
  show();
}

std::string DecoderSink::shown() const {
  std::lock_guard lock(mutex_);
  return lines_.empty() ? std::string() : lines_.back().text;
}

std::deque<RxLine> DecoderSink::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void DecoderSink::show() {
  std::deque<RxLine> lines;
  LineTime time;
  std::string failure;
  {
    std::lock_guard lock(mutex_);
    if (!log_error_.empty() && !log_error_shown_) {
      log_error_shown_ = true;
      failure = log_error_;
    }
    if (lines_generation_ == drawn_generation_ && failure.empty()) return;
    drawn_generation_ = lines_generation_;
    lines = lines_;
    time = line_time_;
  }
  if (!failure.empty()) tape_.show_notice(failure);
  if (lines.empty()) return;
  tape_.set_lines(lines, time);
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
  Wanted following;
  std::unique_ptr<Decoder> decoder;
  uint64_t reader_start = 0;  // the first sample the reading was given
  RxLines lines;
  std::vector<int16_t> audio;
  for (;;) {
    Wanted heard;
    bool finishing = false;
    uint64_t end = 0;
    double end_utc = 0;
    LineTime time;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || finishing_ || !pending_.empty(); });
      if (stop_) return;
      audio.swap(pending_);
      pending_.clear();
      heard = {locked_, wanted_};
      finishing = finishing_;
      end = written_;
      end_utc = written_utc_;
      time = line_time_;
    }
    const uint64_t begin = end - audio.size();
    // When sample n (of all written) was heard, as the lines count time.
    const auto time_of = [&](double n) {
      const double into = n / kTapeRateHz;
      if (time == LineTime::kIntoRecording) return into;
      return end_utc - (static_cast<double>(end) / kTapeRateHz - into);
    };
    const auto take_text = [&](int tone_base_hz) {
      for (const DecodeEvent& e : decoder->take_events()) {
        if (e.kind == DecodeEvent::Kind::kLineEnd) {
          lines.end_line();
          continue;
        }
        // The full block (the tune-up's) as the block it paints.
        const std::string ch = e.ch.c == 127 ? std::string("\u2588") : std::string(1, e.ch.c);
        lines.add(ch, time_of(static_cast<double>(reader_start) + e.ch.time_s * kTapeRateHz),
                  found_on(e.ch, tone_base_hz));
      }
    };
    if (!decoder || !same_reading(heard, following)) {
      // The reading so far ends with what it has heard, in a line of its own.
      if (decoder) {
        decoder->finish();
        take_text(following.setting.tone_base_hz);
        lines.end_line();
      }
      following = heard;
      decoder = decoder_for(following);
      reader_start = begin;
    }
    decoder->push(audio);
    if (finishing) {
      decoder->finish();
    }
    take_text(following.setting.tone_base_hz);
    if (finishing) lines.end_line();
    write_log(lines.take_ended());
    std::lock_guard lock(mutex_);
    if (lines.generation() != lines_generation_) {
      lines_ = lines.lines();
      lines_generation_ = lines.generation();
    }
    if (finishing) {
      finished_ = true;
      wake_.notify_all();
      return;
    }
  }
}

}  // namespace receive
