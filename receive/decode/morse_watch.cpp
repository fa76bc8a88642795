#include "receive/decode/morse_watch.h"

#include <algorithm>
#include <cmath>

namespace receive {

namespace {

// As the listening does: a frame holds a signal when a bin of the band
// stands this far above the median bin.
constexpr float kActiveOverMedian = 20.0f;
// A second tone: a bin of the band this far from the strongest one that
// stands out of the noise and within this much of the strongest (keying's
// sidebands lie closer, and far below it).
constexpr int kToneBins = 8;
constexpr float kOtherOverMedian = 20.0f;
constexpr float kOtherUnderPeak = 1.0f / 16.0f;
// Frames in a row that hold something else end a run.
constexpr int kMostMisses = 2;
// Judging: enough marks and gaps, all of Morse lengths and signs, a dot of
// 6 to 40 words a minute.
constexpr int kJudgeMarks = 7;
constexpr double kToneShare = 0.6;
constexpr double kMostWanderHz = 3.0;
constexpr float kSilentUnderTone = 0.01f;
constexpr int kJudgeInsideGaps = 2;
constexpr int kMostMisfits = 1;
constexpr double kShortestDotMs = 30.0;
constexpr double kShortestJudgedS = 1.0;
constexpr double kLongestDotMs = 200.0;
// A run not judged Morse by then is none.
constexpr int kMostMarksUnjudged = 12;
constexpr double kLongestUnjudgedS = 6.0;
constexpr double kLongestMarkMs = 1500.0;
// A Morse run ends after this much silence (or this many dots, if longer).
constexpr double kEndSilenceS = 2.0;
constexpr double kEndSilenceDots = 25.0;
// Something heard up to this long after the run's start is not part of it.
constexpr double kStartSlackMs = 40.0;

}  // namespace

MorseWatch::MorseWatch(int frame_size, double baseband_hz, std::vector<int> band)
    : frame_size_(frame_size), baseband_hz_(baseband_hz), band_(std::move(band)) {}

MorseWatch::~MorseWatch() = default;

int MorseWatch::bin_distance(int a, int b) const {
  const int d = std::abs(a - b) % frame_size_;
  return std::min(d, frame_size_ - d);
}

double MorseWatch::tone_hz() const { return tone_frames_ > 0 ? hz_sum_ / tone_frames_ : 0.0; }

void MorseWatch::open(int64_t start, int bin, double hz, float peak) {
  state_ = State::kOpen;
  start_ = start;
  bin_ = bin;
  last_tone_ = start + frame_size_;
  misses_ = 0;
  frames_ = tone_frames_ = 1;
  hz_sum_ = hz;
  run_peak_ = peak;
  // From half a frame before: the first mark may have begun in a frame that
  // still held the last of something else, which is not read.
  reader_ = std::make_unique<MorseReader>(hz, baseband_hz_, std::max<int64_t>(0, start - frame_size_ / 2), start);
}

// Ends the run: a Morse run's last character is read and its end is due.
void MorseWatch::close() {
  if (state_ == State::kMorse) {
    reader_->finish();
    for (MorseChar& c : reader_->take_chars()) chars_.push_back(c);
    end_ = reader_->last_key_up();
    ended_ = true;
  } else if (state_ == State::kOpen) {
    refused_bin_ = bin_;
  }
  state_ = State::kNone;
}

void MorseWatch::judge() {
  if (state_ != State::kOpen) return;
  const MorseFit& f = reader_->fit();
  const double dot_ms = f.dot_ms;
  const double open_s = static_cast<double>(looked_to_ - start_) / baseband_hz_;
  // Dots, dashes and both kinds of gap: a beat between two tones, or a
  // tone keyed evenly, keys none of Morse's rhythm.
  // The tone in most frames: a burst of noise stands out in one or two.
  const bool fits = f.marks >= kJudgeMarks && f.dots >= 2 && f.dashes >= 2 && f.inside_gaps >= kJudgeInsideGaps &&
                    f.char_gaps >= 2 && f.misfits == 0 && f.unknown == 0 && !f.too_long && dot_ms >= kShortestDotMs &&
                    dot_ms <= kLongestDotMs && open_s >= kShortestJudgedS && tone_frames_ >= kToneShare * frames_;
  if (fits) {
    state_ = State::kMorse;
    refused_bin_ = -1;
    return;
  }
  if (f.too_long || f.misfits > kMostMisfits + 1 || f.marks >= kMostMarksUnjudged || open_s > kLongestUnjudgedS ||
      reader_->held_ms() > kLongestMarkMs)
    close();
}

void MorseWatch::frame(int64_t start, std::span<const float> power, float median, const std::complex<float>* z,
                       int64_t first, int64_t end) {
  // The reading catches up with the frames first, so a run that ends here
  // has read all it holds.
  feed(z, first, end);
  looked_to_ = start + frame_size_;
  int peak_bin = -1;
  float peak = 0.0f;
  for (int k : band_)
    if (power[static_cast<size_t>(k)] > peak) {
      peak = power[static_cast<size_t>(k)];
      peak_bin = k;
    }
  // Inside a run, a frame far below the run's tone holds none of it (in a
  // noiseless gap the median is no measure of silence).
  const bool active = peak_bin >= 0 && peak > kActiveOverMedian * median && peak > 0.0f &&
                      (state_ == State::kNone || peak > kSilentUnderTone * run_peak_);
  if (!active) {
    refused_bin_ = -1;
    if (state_ != State::kNone) {
      ++frames_;
      const double dot_s = reader_->fit().dot_ms / 1000.0;
      const double silence_s = static_cast<double>(looked_to_ - last_tone_) / baseband_hz_;
      if (silence_s > std::max(kEndSilenceS, kEndSilenceDots * dot_s)) close();
    }
    judge();
    return;
  }
  const float other = std::max(kOtherOverMedian * median, kOtherUnderPeak * peak);
  bool lone = true;
  for (int k : band_)
    if (bin_distance(k, peak_bin) > kToneBins && power[static_cast<size_t>(k)] > other) lone = false;
  // The tone's frequency between the bins, from the log power either side.
  const auto at = [&](int k) { return std::log(std::max(power[static_cast<size_t>((k + frame_size_) % frame_size_)], 1e-30f)); };
  const double l = at(peak_bin - 1), c = at(peak_bin), r = at(peak_bin + 1);
  const double bend = l - 2.0 * c + r;
  const double delta = bend < 0.0 ? std::clamp(0.5 * (l - r) / bend, -0.5, 0.5) : 0.0;
  const int signed_bin = peak_bin < frame_size_ / 2 ? peak_bin : peak_bin - frame_size_;
  const double hz = (signed_bin + delta) * baseband_hz_ / frame_size_;
  if (state_ != State::kNone) {
    ++frames_;
    // A keyed tone stays on its frequency; tones a few hertz apart (a
    // narrow grid's rows) move the peak between them.
    if (lone && std::abs(hz - tone_hz()) <= kMostWanderHz) {
      last_tone_ = looked_to_;
      misses_ = 0;
      ++tone_frames_;
      hz_sum_ += hz;
      run_peak_ = std::max(run_peak_, peak);
      judge();
      return;
    }
    // One frame may catch the keying's far sidebands or a burst of noise.
    if (++misses_ < kMostMisses) return;
    close();
  }
  if (!lone) {
    refused_bin_ = -1;
    return;
  }
  if (refused_bin_ >= 0 && bin_distance(peak_bin, refused_bin_) <= 1) return;
  open(start, peak_bin, hz, peak);
}

void MorseWatch::feed(const std::complex<float>* z, int64_t first, int64_t end) {
  if (!reader_ || state_ == State::kNone) return;
  const int64_t from = std::max(reader_->next_sample(), first);
  const int64_t to = std::min(end, looked_to_);
  if (to > from) reader_->push(z + (from - first), static_cast<size_t>(to - from));
  judge();
  if (state_ == State::kMorse)
    for (MorseChar& c : reader_->take_chars()) chars_.push_back(c);
}

void MorseWatch::finish(const std::complex<float>* z, int64_t first, int64_t end) {
  if (state_ == State::kNone) return;
  looked_to_ = end;
  feed(z, first, end);
  if (state_ == State::kOpen) {
    reader_->finish();
    judge();
  }
  close();
}

int64_t MorseWatch::morse_start() const {
  const int64_t first = reader_ ? reader_->first_mark() : -1;
  return first >= 0 ? std::min(first, start_) : start_;
}

MorseWatch::Verdict MorseWatch::verdict(int64_t middle) const {
  if (state_ == State::kNone && !ended_) return Verdict::kFree;
  if (static_cast<double>(middle - morse_start()) * 1000.0 / baseband_hz_ <= kStartSlackMs) return Verdict::kFree;
  return state_ == State::kOpen ? Verdict::kWait : Verdict::kMorse;
}

std::vector<MorseChar> MorseWatch::take_chars() {
  std::vector<MorseChar> out;
  out.swap(chars_);
  return out;
}

bool MorseWatch::take_end() {
  if (!ended_ || !chars_.empty()) return false;
  ended_ = false;
  return true;
}

}  // namespace receive
