#pragma once
// The decoded text as lines, as the operator keeps them: every transmission
// begins a line of its own, and each line is headed by when it began, the
// setting it was read in and how far off the receive grid it lay. A reading
// that goes on in another setting or far from the line's offset (another
// station, found without a pause between them) begins a new line too.
//
// The newest kKeptLines lines are kept, each its newest kLineKept bytes.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "receive/rx_setting.h"

namespace receive {

// What a line's time counts: UTC (seconds since 1970), or seconds into a
// recording (a file read, whose hour of day is not known).
enum class LineTime { kUtc, kIntoRecording };

struct RxLine {
  double start_s = 0.0;  // when its first glyph began, as LineTime counts it
  RxSetting setting;     // as read; offset_hz from the receive grid
  std::string text;      // UTF-8 (the full block as U+2588); a Morse line after its mark
  bool cw = false;       // read as Morse (the CW identification): no setting or offset
  bool ended = false;    // the transmission is over
};

// "10:42:59Z" (UTC) or "+0:01:23" (into a recording).
std::string line_time(double start_s, LineTime time);
// "10:42:59Z S2 USB +3.4 Hz" as the tape heads a line ("10:42:59Z CW" one
// read as Morse).
std::string line_heading(const RxLine& line, LineTime time);
// "2027-01-02 10:42:59Z  speed 2 USB Big  +3.4 Hz  TEXT" as the log writes
// it ("+0:01:23.4  speed 2 ..." into a recording).
std::string log_line(const RxLine& line, LineTime time);

class RxLines {
 public:
  static constexpr size_t kKeptLines = 1000;
  static constexpr size_t kLineKept = 4000;
  // Another offset by this share of the tone spacing is another station.
  static constexpr double kOtherStationSpacings = 0.5;

  // One decoded character, its glyph begun at start_s, read in `found` (or
  // as Morse: a line of its own that begins with `cw_mark`).
  void add(const std::string& ch, double start_s, const RxSetting& found, bool cw = false,
           const std::string& cw_mark = "");
  // The transmission is over: the line ends (it stays the newest until the
  // next begins).
  void end_line();
  const std::deque<RxLine>& lines() const { return lines_; }
  // The lines that ended since the last call, oldest first.
  std::vector<RxLine> take_ended();
  // Changes with every change to the lines.
  uint64_t generation() const { return generation_; }

 private:
  void close_last();

  std::deque<RxLine> lines_;
  std::vector<RxLine> ended_;
  uint64_t generation_ = 0;
};

}  // namespace receive
