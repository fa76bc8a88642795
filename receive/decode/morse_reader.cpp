#include "receive/decode/morse_reader.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "receive/decode/morse_signs.h"

namespace receive {

namespace {

constexpr double kWindowMs = 20.0;
constexpr double kStepMs = 5.0;
// The peak the key-down is judged against falls by e in this time, so a
// signal that fades is followed and a word space does not lose it.
constexpr double kPeakFallMs = 3000.0;
constexpr double kKeyDown = 0.5;  // of the peak's amplitude
constexpr double kKeyUp = 0.4;
// An edge counts once the envelope has stayed across it this long.
constexpr int kSteadySteps = 2;
// Marks to learn the dot from.
constexpr int kLearnMarks = 4;
// Lengths in dots.
constexpr double kDashFrom = 2.0;      // a mark this long or longer is a dash
constexpr double kCharGapFrom = 2.0;   // a gap this long or longer ends a character
constexpr double kWordGapFrom = 5.0;   // and this long is a word space
constexpr double kHeldTone = 6.0;      // a mark this long is no element
constexpr double kFollow = 0.15;       // how far each element moves the dot
constexpr double kGlitch = 0.5;        // a mark shorter than this is none
// The noise while the key is up, followed over about 0.1 s.
constexpr double kFloorFollow = 0.05;
constexpr double kOverFloor = 4.0;

}  // namespace

MorseReader::MorseReader(double tone_hz, double baseband_hz, int64_t first_sample, int64_t ignore_before)
    : tone_hz_(tone_hz), rate_(baseband_hz), next_(first_sample), ignore_before_(ignore_before),
      step_(std::polar(1.0, -2.0 * std::numbers::pi * tone_hz / baseband_hz)),
      ring_(static_cast<size_t>(std::lround(kWindowMs * baseband_hz / 1000.0)), {0.0, 0.0}),
      edge_(first_sample), last_up_(first_sample) {}

double MorseReader::held_ms() const { return key_down_ ? ms_of(next_ - edge_) : 0.0; }

double MorseReader::ms_of(int64_t samples) const { return static_cast<double>(samples) * 1000.0 / rate_; }

void MorseReader::push(const std::complex<float>* z, size_t n) {
  const auto step_samples = static_cast<int64_t>(std::lround(kStepMs * rate_ / 1000.0));
  for (size_t i = 0; i < n; ++i) {
    const std::complex<double> mixed = std::complex<double>(z[i]) * phasor_;
    phasor_ *= step_;
    sum_ += mixed - ring_[ring_at_];
    ring_[ring_at_] = mixed;
    ring_at_ = (ring_at_ + 1) % ring_.size();
    ++next_;
    if ((next_ & 1023) == 0) phasor_ /= std::abs(phasor_);
    if (++since_step_ >= step_samples) {
      since_step_ = 0;
      envelope_step(std::abs(sum_) / static_cast<double>(ring_.size()));
    }
  }
}

void MorseReader::envelope_step(double amplitude) {
  const double fall = std::exp(-kStepMs / kPeakFallMs);
  peak_ = std::max(amplitude, peak_ * fall);
  // The window's middle: where an edge seen now happened.
  const int64_t at = next_ - static_cast<int64_t>(ring_.size() / 2);
  // The key is down only well above the noise between the marks.
  const bool across = key_down_ ? amplitude < kKeyUp * peak_
                                : amplitude > kKeyDown * peak_ && amplitude > kOverFloor * floor_;
  if (!key_down_ && !across) floor_ += kFloorFollow * (amplitude - floor_);
  if (across) {
    if (pending_steps_ == 0) pending_at_ = at;
    if (++pending_steps_ >= kSteadySteps) {
      run_ended({key_down_, edge_, pending_at_});
      key_down_ = !key_down_;
      edge_ = pending_at_;
      if (!key_down_) last_up_ = pending_at_;
      pending_steps_ = 0;
    }
  } else {
    pending_steps_ = 0;
  }
  // A character ends once its gap has grown past a character gap.
  if (!key_down_ && dot_ > 0.0 && !sign_.empty() && static_cast<double>(at - last_mark_end_) >= kCharGapFrom * dot_)
    close_char();
}

void MorseReader::run_ended(const Run& r) {
  if (r.mark && r.end < ignore_before_) return;
  if (!r.mark && !seen_mark_) return;  // silence before the first mark
  if (r.mark) seen_mark_ = true;
  if (dot_ > 0.0) {
    take(r);
    return;
  }
  early_.push_back(r);
  const int marks = static_cast<int>(std::count_if(early_.begin(), early_.end(), [](const Run& x) { return x.mark; }));
  if (marks >= kLearnMarks) learn();
}

// The dot from the first marks: sorted by length, they split where one is
// longest against the one before it into dots and dashes (a dash is three
// dots); the dot is the middle of the short ones, or a third of the middle
// dash. Marks all of one kind are dots when the gaps inside characters (a
// dot long) are as long as they, dashes when they are a third of them.
void MorseReader::learn() {
  std::vector<double> marks, gaps;
  for (size_t i = 0; i < early_.size(); ++i) {
    const double len = static_cast<double>(early_[i].end - early_[i].start);
    if (early_[i].mark) marks.push_back(len);
    else if (i + 1 < early_.size()) gaps.push_back(len);  // the last gap may still grow
  }
  if (marks.empty()) return;
  std::sort(marks.begin(), marks.end());
  std::sort(gaps.begin(), gaps.end());
  size_t split = 0;
  double best = 0.0;
  for (size_t i = 1; i < marks.size(); ++i)
    if (marks[i - 1] > 0.0 && marks[i] / marks[i - 1] > best) {
      best = marks[i] / marks[i - 1];
      split = i;
    }
  const auto middle = [](const std::vector<double>& v, size_t from, size_t to) { return v[from + (to - from) / 2]; };
  if (best >= 1.8) {
    dot_ = middle(marks, 0, split);
  } else {
    const double m = middle(marks, 0, marks.size());
    const double g = gaps.empty() ? m : gaps[0];
    dot_ = m > 2.0 * g ? m / 3.0 : m;
  }
  if (dot_ <= 0.0) return;
  std::vector<Run> runs;
  runs.swap(early_);
  for (const Run& r : runs) take(r);
}

void MorseReader::take(const Run& r) {
  // A gap counts from the last mark: a click or a burst of noise shorter
  // than half a dot is no mark.
  const int64_t from = r.mark || !have_mark_ ? r.start : last_mark_end_;
  const double len = static_cast<double>(r.end - from) / dot_;
  if (r.mark && len < kGlitch) return;
  if (!r.mark && !have_mark_) return;
  if (r.mark) {
    if (!have_mark_) first_mark_ = r.start;
    have_mark_ = true;
    last_mark_end_ = r.end;
    if (space_due_) {
      out_.push_back({' ', space_from_, r.start, ms_of(static_cast<int64_t>(dot_))});
      space_due_ = false;
    }
    // The first mark may carry the end of what sounded on this frequency
    // before the tone was alone: a long one is a dash.
    const bool first = fit_.marks++ == 0;
    if (len >= kHeldTone && !first) fit_.too_long = true;
    const bool dash = len >= kDashFrom;
    ++(dash ? fit_.dashes : fit_.dots);
    if (len < 0.35 || (len > 4.8 && !first) || (len > 1.6 && len < 2.3)) ++fit_.misfits;
    if (sign_.empty()) char_start_ = r.start;
    char_end_ = r.end;
    sign_ += dash ? '-' : '.';
    if (len <= 4.8) dot_ += kFollow * ((dash ? len / 3.0 : len) * dot_ - dot_);
  } else {
    if (len < kCharGapFrom) {
      ++fit_.inside_gaps;
      if (len < 0.3) ++fit_.misfits;
    } else {
      ++fit_.char_gaps;
      close_char();
      if (len >= kWordGapFrom && seen_char_) {
        space_due_ = true;
        space_from_ = r.start;
      }
    }
  }
  fit_.dot_ms = ms_of(static_cast<int64_t>(dot_));
}

void MorseReader::close_char() {
  if (sign_.empty()) return;
  const char c = morse_char(sign_);
  if (!c) ++fit_.unknown;
  out_.push_back({c ? c : '*', char_start_, char_end_, ms_of(static_cast<int64_t>(dot_))});
  seen_char_ = true;
  sign_.clear();
}

void MorseReader::finish() {
  if (key_down_) {
    run_ended({true, edge_, next_});
    key_down_ = false;
    edge_ = last_up_ = next_;
  }
  if (dot_ == 0.0 && !early_.empty()) learn();
  close_char();
}

std::vector<MorseChar> MorseReader::take_chars() {
  std::vector<MorseChar> out;
  out.swap(out_);
  return out;
}

}  // namespace receive
