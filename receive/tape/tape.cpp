#include "receive/tape/tape.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "mthell/tone_grid.h"
#include "platform/audio/waterfall_sink.h"
#include "receive/tape/band_search.h"
#include "receive/tape/rx_keys.h"

namespace receive {

namespace {

std::string hz(double f) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", f);
  return text;
}

std::string signed_hz(double f) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.1f Hz", std::abs(f) < 0.05 ? 0.0 : f);
  return text;
}

double system_utc() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

Tape::Tape(const RxSetting& setting, Choice choice, Afc afc)
    : setting_(setting),
      locked_(choice == Choice::kLocked),
      tuning_hz_(setting.offset_hz),
      utc_now_(system_utc),
      analyser_(setting),
      afc_on_(afc == Afc::kOn),
      recent_(static_cast<size_t>(kPictureSeconds) * kTapeRateHz, 0) {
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
  const RxSetting heard = setting_;
  for (const TapeColumn& c : columns_) {
    page_.add_column(gain_.take(c));
    // Columns heard before the AFC last moved the band measure from where it was.
    if (afc_on_ && setting_ == heard) take_afc(c);
  }
  afc_hold_left_ -= std::min<uint64_t>(afc_hold_left_, samples.size());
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
    case RxAction::kBandDown: {
      const double to = s.offset_hz + (rx_action_for(code) == RxAction::kBandUp ? step : -step);
      s.offset_hz = std::round(to / step) * step;
      manual_tune(s, "", true);
      return true;
    }
    case RxAction::kGrid:
      s.offset_hz = 0;
      manual_tune(s, "On the grid", false);
      return true;
    case RxAction::kCentre:
      centre();
      return true;
    case RxAction::kSlower:
      s.speed = s.speed == 1 ? 4 : s.speed - 1;
      lock(s);
      return true;
    case RxAction::kFaster:
      s.speed = s.speed == 4 ? 1 : s.speed + 1;
      lock(s);
      return true;
    case RxAction::kSideband:
      s.lsb = !s.lsb;
      lock(s);
      return true;
    case RxAction::kTextMode:
      s.big = !s.big;
      lock(s);
      return true;
    case RxAction::kAutomatic:
      if (locked_) {
        locked_ = false;
        retune(setting_, "Setting found per transmission");
      }
      return true;
    case RxAction::kOlder:
      page_.scroll(1);
      return true;
    case RxAction::kNewer:
      page_.scroll(-1);
      return true;
    case RxAction::kPicture:
      take_picture();
      return true;
    case RxAction::kAfc:
      set_afc(!afc_on_);
      return true;
    case RxAction::kBrighter:
    case RxAction::kDarker:
    case RxAction::kHarder:
    case RxAction::kSofter:
      step_look(rx_action_for(code));
      return true;
  }
  return false;
}

void Tape::set_look(const TapeLook& look) {
  TapeLook l = look;
  l.brightness = clamp_look_step(l.brightness);
  l.contrast = clamp_look_step(l.contrast);
  page_.set_look(l);
}

void Tape::step_look(RxAction action) {
  TapeLook l = page_.look();
  int& step = action == RxAction::kBrighter || action == RxAction::kDarker ? l.brightness : l.contrast;
  step = clamp_look_step(step + (action == RxAction::kBrighter || action == RxAction::kHarder ? 1 : -1));
  page_.set_look(l);
  // The settings file's line that keeps it, to copy.
  const bool brightness = &step == &l.brightness;
  char text[96];
  std::snprintf(text, sizeof text, "%s %+d of %d (tape-%s = %d)", brightness ? "Brightness" : "Contrast", step,
                TapeLook::kMostSteps, brightness ? "brightness" : "contrast", step);
  show_notice(text);
}

void Tape::set_setting(const RxSetting& setting) {
  tuning_hz_ = setting.offset_hz;
  lock(setting);
}

void Tape::lock(const RxSetting& s) {
  // The setting locked where the band is now, found or tuned.
  locked_ = true;
  tuning_hz_ = s.offset_hz;
  retune(s, "");
}

RxSetting Tape::wanted() const {
  RxSetting s = setting_;
  s.offset_hz = tuning_hz_;
  return s;
}

void Tape::follow(const RxSetting& found) {
  if (locked_) return;
  RxSetting s = found;
  s.tone_base_hz = setting_.tone_base_hz;
  const bool same_setting = s.speed == setting_.speed && s.lsb == setting_.lsb && s.big == setting_.big;
  const bool new_finding = std::isnan(last_found_hz_) || std::abs(s.offset_hz - last_found_hz_) >= s.spacing_hz() / 2;
  // A line's offset is where its transmission began: with the AFC on, only a
  // new finding (a new transmission, or another signal) moves the band; in
  // between the AFC follows finer than the reading reports.
  if (afc_on_ && same_setting && !new_finding) return;
  last_found_hz_ = s.offset_hz;
  // The band moves for a tenth of a spacing or more: less does not show.
  if (same_setting && std::abs(s.offset_hz - setting_.offset_hz) < s.spacing_hz() / 10) return;
  retune(s, "");
}

void Tape::set_afc(bool on) {
  if (on == afc_on_) return;
  afc_on_ = on;
  afc_.reset();
  afc_pending_hz_ = 0;
  afc_hold_left_ = 0;
  update_top_line();
}

void Tape::take_afc(const TapeColumn& column) {
  if (afc_hold_left_ > 0) return;
  afc_pending_hz_ += afc_.take(column, gain_.floor_db(), setting_);
  if (std::abs(afc_pending_hz_) < setting_.spacing_hz() * kAfcStepSpacings) return;
  RxSetting s = setting_;
  s.offset_hz += afc_pending_hz_;
  afc_pending_hz_ = 0;
  // Within the passband Home searches, as a tuned band is.
  if (s.lowest_hz() < kSearchLowestHz || s.highest_hz() > kSearchHighestHz) return;
  setting_ = s;
  analyser_.set_setting(s);
  update_top_line();
}

void Tape::manual_tune(const RxSetting& s, const std::string& notice, bool hold) {
  // The AFC goes on from where the operator put the band; after Up or Down
  // it waits, so that the next press finds the band where the last left it.
  tuning_hz_ = s.offset_hz;
  afc_.reset();
  afc_pending_hz_ = 0;
  afc_hold_left_ = hold ? uint64_t{kAfcHoldSeconds} * kTapeRateHz : 0;
  retune(s, notice);
}

void Tape::retune(const RxSetting& s, const std::string& notice) {
  // Another window hears another noise level: the gain starts afresh.
  if (s.speed != setting_.speed || s.big != setting_.big) gain_.reset();
  if (s.speed != setting_.speed || s.big != setting_.big || s.lsb != setting_.lsb) {
    afc_.reset();
    afc_pending_hz_ = 0;
  }
  setting_ = s;
  analyser_.set_setting(s);
  notice_ = notice;
  notice_left_ = notice.empty() ? 0 : uint64_t{kNoticeSeconds} * kTapeRateHz;
  update_top_line();
}

std::vector<int16_t> Tape::recent_audio(size_t most) const {
  // The ring's contents oldest first, its newest `most` samples.
  std::vector<int16_t> audio;
  if (recent_full_) audio.assign(recent_.begin() + static_cast<ptrdiff_t>(recent_pos_), recent_.end());
  audio.insert(audio.end(), recent_.begin(), recent_.begin() + static_cast<ptrdiff_t>(recent_pos_));
  if (audio.size() > most) audio.erase(audio.begin(), audio.end() - static_cast<ptrdiff_t>(most));
  return audio;
}

void Tape::centre() {
  const std::vector<int16_t> audio = recent_audio(static_cast<size_t>(kSearchSeconds) * kTapeRateHz);
  const std::optional<double> offset = find_band_offset(audio, setting_);
  if (!offset) {
    show_notice("No signal to centre on");
    return;
  }
  RxSetting s = setting_;
  s.offset_hz = *offset;
  manual_tune(s, "Centred", false);
}

std::string Tape::picture_name(double utc_s) {
  const std::time_t t = static_cast<std::time_t>(std::floor(utc_s));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char name[64];
  std::snprintf(name, sizeof name, "mthell-%04d%02d%02d-%02d%02d%02dZ.png", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return name;
}

bool Tape::save_picture(const std::string& path, std::string& error) const {
  // The audio of the columns the page shows (all its strips, the last
  // minute at least, what is kept at most), painted as
  // `monitor --png` paints a run: the band of the setting shown, where it is tuned.
  const TapePage& p = page_;
  const uint64_t shown_columns =
      std::min<uint64_t>(p.columns(), static_cast<uint64_t>(std::max(1, p.strips())) * static_cast<uint64_t>(p.cells().cols()));
  // At least the last minute: a single sweeping strip shows only seconds.
  const double seconds = std::max<double>(kPictureLeastSeconds, static_cast<double>(shown_columns) * setting_.column_ms() / 1000.0);
  const std::vector<int16_t> audio = recent_audio(static_cast<size_t>(seconds * kTapeRateHz));
  audio::WaterfallConfig cfg;
  cfg.lowest_hz = grid_lowest_hz(setting_.speed, setting_.lsb, setting_.tone_base_hz) + setting_.offset_hz;
  cfg.highest_hz = grid_highest_hz(setting_.speed, setting_.lsb, setting_.tone_base_hz) + setting_.offset_hz;
  cfg.spacing_hz = setting_.spacing_hz();
  cfg.column_ms = setting_.column_ms();
  cfg.flip = setting_.lsb;
  cfg.rate_hz = kTapeRateHz;
  audio::WaterfallSink picture(cfg);
  if (!picture.open(path.c_str(), error)) return false;
  picture.write(audio);
  picture.finish();
  if (picture.failed()) {
    error = picture.error();
    return false;
  }
  return true;
}

void Tape::take_picture() {
  const std::string name = picture_name(utc_now_());
  std::string error;
  if (save_picture(name, error)) {
    show_notice("Picture " + name);
  } else {
    show_notice(error);
  }
}

void Tape::set_lines(const std::deque<RxLine>& lines, LineTime time, const std::string& provisional,
                     bool starts_line) {
  // A transmission read early before any of it is decided has the text line
  // to itself once the line before it has ended.
  const bool alone = !provisional.empty() && (lines.empty() || (starts_line && lines.back().ended));
  const size_t in_history = alone ? lines.size() : lines.empty() ? 0 : lines.size() - 1;
  std::vector<TapePage::Line> history;
  history.reserve(in_history);
  for (size_t i = 0; i < in_history; ++i) history.push_back({line_heading(lines[i], time), lines[i].text});
  page_.set_history(std::move(history));
  if (alone) {
    page_.set_text_line("", "", provisional);
  } else if (lines.empty()) {
    page_.set_text_line("", "");
  } else {
    page_.set_text_line(line_heading(lines.back(), time), lines.back().text, provisional);
  }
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
  std::string band = "RX " + hz(setting_.lowest_hz()) + "-" + hz(setting_.highest_hz()) + " Hz  " +
                     setting_.heading() + " " + signed_hz(setting_.offset_hz) + (locked_ ? "  locked" : "  auto") +
                     (afc_on_ ? "  AFC" : "  AFC off");
  std::string notice = input_state_;
  if (!reader_state_.empty()) notice = notice.empty() ? reader_state_ : notice + "  " + reader_state_;
  if (!notice_.empty()) notice = notice.empty() ? notice_ : notice + "  " + notice_;
  page_.set_top_line(band, notice);
}

void Tape::fit(int cols, int rows, const platform::TerminalStyle& style) { page_.fit(cols, rows, style); }

}  // namespace receive
