/*
 * Program time advances by rendering: delay() turns the running total of milliseconds into a
 * target sample count, and render_to() pulls chunks from the source, scales them, feeds the sinks
 * and runs the listeners until rendered_ reaches it. pace() sleeps after a chunk only when the
 * system clock is chosen and no sink paces.
 */
#include "platform/sample_clock.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "platform/signal_abort.h"

namespace platform {

SampleClock::SampleClock(AudioSource* source) : source_(source) {}

void SampleClock::add_sink(AudioSink* sink) {
  if (sink && n_sinks_ < kMaxSinks) sinks_[n_sinks_++] = sink;
}

void SampleClock::add_listener(TickListener* listener) {
  if (listener && n_listeners_ < kMaxListeners) listeners_[n_listeners_++] = listener;
}

void SampleClock::set_pacing(Pacing pacing) { pacing_ = pacing; }

void SampleClock::set_level_db(double db) {
  db = std::clamp(db, kMinLevelDb, 0.0);
  // At -20 dB the factor is 3277; at 0 dB it is exactly 32768, which render_to() takes as no
  // scaling.
  gain_q15_ = static_cast<int32_t>(std::lround(32768.0 * std::pow(10.0, db / 20.0)));
}

uint64_t SampleClock::elapsed_ms() const {
  if (!in_wait_) return total_ms_;
  // total_ms_ already holds the end of the wait, so the time comes from the samples.
  return std::min<uint64_t>(total_ms_, rendered_ * 1000 / rate_hz());
}

void SampleClock::delay(uint16_t ms) {
  const uint64_t start_ms = total_ms_;
  total_ms_ += ms;
  in_wait_ = true;
  // round(total_ms * 49716 / 1000): the fraction is carried, never lost.
  if (!render_to((total_ms_ * rate_hz() + 500) / 1000)) {
    // Cut short: the wait ends at the next whole millisecond.
    const uint64_t now_ms = (rendered_ * 1000 + rate_hz() - 1) / rate_hz();
    // Cut after 497 samples at 49716 Hz, a wait begun at 0 ends at 10 ms, whose target is 497
    // again.
    total_ms_ = std::clamp(now_ms, start_ms, total_ms_);
    // Cleared first: the abort key is still waiting and would cut the topping-up short too.
    in_wait_ = false;
    render_to((total_ms_ * rate_hz() + 500) / 1000);
  }
  in_wait_ = false;
}

bool SampleClock::render_to(uint64_t target) {
  // About 10 ms a chunk at any rate (the chip's gives kChunkSamples).
  const size_t chunk = std::clamp<size_t>(rate_hz() / 100, 1, kChunkSamples);
  while (rendered_ < target) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk, target - rendered_));
    source_->render(chunk_.data(), n);
    if (gain_q15_ != 32768) {
      for (size_t i = 0; i < n; ++i) chunk_[i] = static_cast<int16_t>((chunk_[i] * gain_q15_) >> 15);
    }
    const std::span<const int16_t> block(chunk_.data(), n);
    for (size_t i = 0; i < n_sinks_; ++i) sinks_[i]->write(block);
    // Counted before pace() and the listeners, which both depend on the new count.
    rendered_ += n;
    pace();
    for (size_t i = 0; i < n_listeners_; ++i) listeners_[i]->on_tick();
    // Tested after the listeners, since a tick may just have collected the key.
    if (in_wait_ && rendered_ < target && abort_requested()) return false;
  }
  return true;
}

bool SampleClock::sink_paces() const {
  for (size_t i = 0; i < n_sinks_; ++i)
    if (sinks_[i]->paces()) return true;
  return false;
}

void SampleClock::pace() {
  if (pacing_ != Pacing::kSystemClock || sink_paces()) {
    pace_started_ = false;
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (!pace_started_) {
    // (Re)start the reference: after a device took over and was lost, time
    // counts on from here without a burst to catch up.
    pace_started_ = true;
    pace_origin_ = now;
    pace_origin_samples_ = rendered_;
    return;
  }
  const auto due = pace_origin_ + std::chrono::microseconds(
                                      (rendered_ - pace_origin_samples_) * 1000000ULL / rate_hz());
  // A late chunk goes out without sleep; the fixed origin keeps small delays from adding up.
  if (due > now) std::this_thread::sleep_until(due);
}

void SampleClock::finish() {
  for (size_t i = 0; i < n_sinks_; ++i) sinks_[i]->finish();
}

void SampleClock::rest() {
  for (size_t i = 0; i < n_sinks_; ++i) sinks_[i]->rest();
  pace_started_ = false;
}

void SilentSource::render(int16_t* out, size_t n) { std::fill(out, out + n, int16_t{0}); }

}  // namespace platform
