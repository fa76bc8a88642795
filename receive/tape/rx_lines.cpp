/*
 * Gathers decoded characters into lines and formats those lines for the tape and the log. Only the
 * newest line can be open: add() extends it, or closes it and starts another, and end_line()
 * closes it when the transmission is over. Closing copies the line to a second list, which
 * take_ended() hands out and empties, while the original stays for display.
 */
#include "receive/tape/rx_lines.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace receive {

namespace {

std::tm utc_of(double s) {
  const std::time_t t = static_cast<std::time_t>(std::floor(s));
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

std::string into_recording(double s, bool tenths) {
  s = std::max(0.0, s);
  const long whole = static_cast<long>(std::floor(s));
  char text[48];
  if (tenths) {
    // The minutes are taken off but the fraction stays: 83.4 s gives "+0:01:23.4". Width 4 pads
    // the seconds to two digits.
    std::snprintf(text, sizeof text, "+%ld:%02ld:%04.1f", whole / 3600, whole / 60 % 60, s - 60.0 * static_cast<double>(whole / 60));
  } else {
    std::snprintf(text, sizeof text, "+%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
  }
  return text;
}

std::string offset_text(double hz) {
  char text[32];
  // Values that would round to zero are set to it, so -0.03 prints as "+0.0 Hz" and not "-0.0 Hz".
  std::snprintf(text, sizeof text, "%+.1f Hz", std::abs(hz) < 0.05 ? 0.0 : hz);
  return text;
}

// UTF-8 bytes that begin a character.
bool starts_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

}  // namespace

std::string line_time(double start_s, LineTime time) {
  if (time == LineTime::kIntoRecording) return into_recording(start_s, false);
  const std::tm tm = utc_of(start_s);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02dZ", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string line_heading(const RxLine& line, LineTime time) {
  if (line.cw) return line_time(line.start_s, time) + " CW";
  const RxSetting& s = line.setting;
  return line_time(line.start_s, time) + " S" + std::to_string(s.speed) + (s.lsb ? " LSB" : " USB") +
         (s.big ? " Big" : "") + " " + offset_text(s.offset_hz);
}

std::string log_line(const RxLine& line, LineTime time) {
  std::string when;
  if (time == LineTime::kIntoRecording) {
    when = into_recording(line.start_s, true);
  } else {
    const std::tm tm = utc_of(line.start_s);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    when = text;
  }
  if (line.cw) return when + "  " + line.text;
  return when + "  " + line.setting.name() + "  " + offset_text(line.setting.offset_hz) + "  " + line.text;
}

void RxLines::add(const std::string& ch, double start_s, const RxSetting& found, bool cw, const std::string& cw_mark) {
  bool fresh = lines_.empty() || lines_.back().ended;
  if (!fresh && lines_.back().cw != cw) {
    close_last();
    fresh = true;
  }
  if (!fresh && !cw) {
    const RxSetting& was = lines_.back().setting;
    const bool other_setting = was.speed != found.speed || was.lsb != found.lsb || was.big != found.big;
    // The line keeps the setting it began with, so slow drift adds up against its first offset: at
    // a spacing of 4 Hz, a reading more than 2 Hz away starts a new line.
    const bool other_offset = std::abs(was.offset_hz - found.offset_hz) > kOtherStationSpacings * found.spacing_hz();
    if (other_setting || other_offset) {
      close_last();
      fresh = true;
    }
  }
  if (fresh) {
    // A line begins with a glyph: no space stands before its first.
    if (ch == " ") return;
    RxLine line;
    line.start_s = start_s;
    line.setting = found;
    line.cw = cw;
    if (cw) line.text = cw_mark;
    // Every earlier line has ended by now, so one dropped from the front is already in ended_.
    lines_.push_back(std::move(line));
    while (lines_.size() > kKeptLines) lines_.pop_front();
  }
  std::string& text = lines_.back().text;
  text += ch;
  if (text.size() > kLineKept) {
    // The cut moves on past continuation bytes so that the text never begins inside a character;
    // it may then keep slightly less than kLineKept.
    size_t cut = text.size() - kLineKept;
    while (cut < text.size() && !starts_character(text[cut])) ++cut;
    text.erase(0, cut);
  }
  ++generation_;
}

void RxLines::end_line() {
  // A repeated call does nothing, so a line is not handed out twice.
  if (lines_.empty() || lines_.back().ended) return;
  close_last();
  ++generation_;
}

// Needs a newest line that is still open; the callers check this.
void RxLines::close_last() {
  lines_.back().ended = true;
  ended_.push_back(lines_.back());
}

std::vector<RxLine> RxLines::take_ended() {
  std::vector<RxLine> out;
  out.swap(ended_);
  return out;
}

}  // namespace receive
