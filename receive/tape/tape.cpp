#include "receive/tape/tape.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "receive/tape/band_search.h"
#include "receive/tape/rx_keys.h"

namespace receive {

namespace {

std::string hz(double f) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", f);
  return text;
}

}  // namespace

Tape::Tape(const RxSetting& setting)
    : setting_(setting), analyser_(setting), recent_(static_cast<size_t>(kSearchSeconds) * kTapeRateHz, 0) {
  update_top_line();
}

void Tape::write(std::span<const int16_t> samples) {
  for (size_t done = 0; done < samples.size();) {
    const size_t n = std::min(samples.size() - done, recent_.size() - recent_pos_);
    std::copy_n(samples.begin() + static_cast<ptrdiff_t>(done), n, recent_.begin() + static_cast<ptrdiff_t>(recent_pos_));
    done += n;
    recent_pos_ += n;
    if (recent_pos_ == recent_.size()) {
      recent_pos_ = 0;
      recent_full_ = true;
    }
  }
  columns_.clear();
  analyser_.write(samples, columns_);
  for (const TapeColumn& c : columns_) page_.add_column(gain_.take(c));
  if (notice_left_ > 0) {
    notice_left_ -= std::min<uint64_t>(notice_left_, samples.size());
    if (notice_left_ == 0) {
      notice_.clear();
      update_top_line();
    }
  }
}

bool Tape::handle_key(uint16_t code) {
  RxSetting s = setting_;
  const double step = s.spacing_hz() / 10;
  switch (rx_action_for(code)) {
    case RxAction::kNone:
      return false;
    case RxAction::kBandUp:
      s.offset_hz = std::round((s.offset_hz + step) / step) * step;
      retune(s, "");
      return true;
    case RxAction::kBandDown:
      s.offset_hz = std::round((s.offset_hz - step) / step) * step;
      retune(s, "");
      return true;
    case RxAction::kGrid:
      s.offset_hz = 0;
      retune(s, "On the grid");
      return true;
    case RxAction::kCentre:
      centre();
      return true;
    case RxAction::kSlower:
      s.speed = s.speed == 1 ? 4 : s.speed - 1;
      retune(s, "");
      return true;
    case RxAction::kFaster:
      s.speed = s.speed == 4 ? 1 : s.speed + 1;
      retune(s, "");
      return true;
    case RxAction::kSideband:
      s.lsb = !s.lsb;
      retune(s, "");
      return true;
    case RxAction::kTextMode:
      s.big = !s.big;
      retune(s, "");
      return true;
  }
  return false;
}

void Tape::set_setting(const RxSetting& setting) { retune(setting, ""); }

void Tape::retune(const RxSetting& s, const std::string& notice) {
  // Another window hears another noise level: the gain starts afresh.
  if (s.speed != setting_.speed || s.big != setting_.big) gain_.reset();
  setting_ = s;
  analyser_.set_setting(s);
  notice_ = notice;
  notice_left_ = notice.empty() ? 0 : uint64_t{kNoticeSeconds} * kTapeRateHz;
  update_top_line();
}

void Tape::centre() {
  // The ring's contents oldest first.
  std::vector<int16_t> audio;
  if (recent_full_) audio.assign(recent_.begin() + static_cast<ptrdiff_t>(recent_pos_), recent_.end());
  audio.insert(audio.end(), recent_.begin(), recent_.begin() + static_cast<ptrdiff_t>(recent_pos_));
  const std::optional<double> offset = find_band_offset(audio, setting_);
  if (!offset) {
    show_notice("No signal to centre on");
    return;
  }
  RxSetting s = setting_;
  s.offset_hz = *offset;
  retune(s, "Centred");
}

void Tape::show_notice(const std::string& notice) {
  notice_ = notice;
  notice_left_ = uint64_t{kNoticeSeconds} * kTapeRateHz;
  update_top_line();
}

void Tape::set_input_state(const std::string& state) {
  if (state == input_state_) return;
  input_state_ = state;
  update_top_line();
}

void Tape::set_reader_state(const std::string& state) {
  if (state == reader_state_) return;
  reader_state_ = state;
  update_top_line();
}

void Tape::update_top_line() {
  std::string band = "RX " + hz(setting_.lowest_hz()) + "-" + hz(setting_.highest_hz()) + " Hz  " + setting_.heading();
  std::string notice = input_state_;
  if (!reader_state_.empty()) notice = notice.empty() ? reader_state_ : notice + "  " + reader_state_;
  if (!notice_.empty()) notice = notice.empty() ? notice_ : notice + "  " + notice_;
  page_.set_top_line(band, notice);
}

void Tape::fit(int cols, int rows, const platform::TerminalStyle& style) { page_.fit(cols, rows, style); }

}  // namespace receive
