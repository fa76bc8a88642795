#include "receive/tape/decoder_sink.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "receive/decode/decoder.h"
#include "receive/decode/decoder_baseband.h"

namespace receive {

namespace {

// The band moved this far from where the reading searches starts it afresh.
constexpr double kRetuneHz = 10.0;
constexpr double kOffsetRangeHz = 20.0;

bool same_reading(const RxSetting& a, const RxSetting& b) {
  return a.speed == b.speed && a.lsb == b.lsb && a.big == b.big && std::abs(a.offset_hz - b.offset_hz) <= kRetuneHz;
}

std::unique_ptr<Decoder> decoder_for(const RxSetting& s) {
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
  return std::make_unique<Decoder>(config);
}

}  // namespace

DecoderSink::DecoderSink(Tape& tape) : tape_(tape), setting_(tape.setting()), worker_([this] { run(); }) {}

DecoderSink::~DecoderSink() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void DecoderSink::write(std::span<const int16_t> samples) {
  {
    std::lock_guard lock(mutex_);
    if (finishing_) return;
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    setting_ = tape_.setting();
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
  return line_;
}

void DecoderSink::show() {
  std::string line;
  {
    std::lock_guard lock(mutex_);
    line = line_;
  }
  if (line == drawn_) return;
  drawn_ = line;
  tape_.set_text_line(line);
}

void DecoderSink::run() {
  RxSetting following;
  std::unique_ptr<Decoder> decoder;
  std::vector<int16_t> audio;
  std::string line;
  bool line_ended = false;
  for (;;) {
    RxSetting heard;
    bool finishing = false;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || finishing_ || !pending_.empty(); });
      if (stop_) return;
      audio.swap(pending_);
      pending_.clear();
      heard = setting_;
      finishing = finishing_;
    }
    if (!decoder || !same_reading(heard, following)) {
      following = heard;
      decoder = decoder_for(following);
    }
    decoder->push(audio);
    if (finishing) decoder->finish();
    for (const DecodeEvent& e : decoder->take_events()) {
      if (e.kind == DecodeEvent::Kind::kLineEnd) {
        line_ended = true;
        continue;
      }
      if (line_ended) line.clear();
      line_ended = false;
      // The full block (the tune-up's) as the block it paints.
      line += e.ch.c == 127 ? std::string("\u2588") : std::string(1, e.ch.c);
    }
    std::lock_guard lock(mutex_);
    line_ = line;
    if (finishing) {
      finished_ = true;
      wake_.notify_all();
      return;
    }
  }
}

}  // namespace receive
