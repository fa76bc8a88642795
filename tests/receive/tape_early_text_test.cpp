// The tape's text row keeps up with the air: each glyph shows dim as soon as
// the columns just past it are heard, and its decided text takes its place
// as the reading decides it; the last glyphs of an over show before the
// line has ended; the scroll-back and the log hold decided text alone.
// The audio is given to the tape in pieces of 0.1 s, each read before the
// next is given, so the order of what shows is that of the audio, whatever
// the machine's load.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "receive/tape/decoder_sink.h"
#include "receive/tape/tape.h"
#include "support/radio_path.h"

namespace {

using receive::LineTime;
using receive::RxLine;
using receive::RxSetting;
using receive::Tape;

// Shorter where glyphs are slow.
std::string over_text(int speed) { return speed <= 2 ? "CQ DE DL1ABC" : "DE DL1A"; }

// The text row's characters, and which of those after the line's heading
// stand in the row's text colour (decided) and which in another (dim: read
// early).
struct TextRow {
  std::string text;
  std::string decided, early;
};

TextRow text_row(const Tape& tape) {
  TextRow r;
  const int row = tape.page().text_row();
  if (row < 0) return r;
  const uint8_t text_fg = 231;  // the row's text colour in 256 colours
  for (int c = 0; c < tape.cells().cols(); ++c) {
    const char32_t ch = tape.cells().at(c, row).ch;
    r.text += ch < 0x80 ? static_cast<char>(ch) : '?';
  }
  const size_t heading_end = r.text.find("Hz  ");
  for (size_t c = heading_end == std::string::npos ? 0 : heading_end + 4; c < r.text.size(); ++c) {
    if (r.text[c] == ' ') continue;
    (tape.cells().at(static_cast<int>(c), row).fg == text_fg ? r.decided : r.early) += r.text[c];
  }
  return r;
}

struct Case {
  const char* name;
  int speed;
  bool locked;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TapeEarlyText : public ::testing::TestWithParam<Case> {};

// What the text row showed after each piece of audio.
struct Seen {
  std::string decided;      // the reading's decided text
  std::string provisional;  // what shows dim after it
  TextRow row;
  bool ended = false;       // the line has ended
};

TEST_P(TapeEarlyText, EachGlyphShowsEarlyThenDecidedInPlace) {
  const Case c = GetParam();
  test_support::RadioPath path;
  path.rate_hz = receive::kTapeRateHz;
  path.snr_db = 20.0;
  path.offset_hz = 2.0;
  // The over and 8 s of silence after it: the line ends within them.
  const std::vector<int16_t> audio =
      test_support::through_radio(test_support::render_send(over_text(c.speed), c.speed, false, false, 1000, 8000), path);

  RxSetting setting;
  setting.speed = c.speed;
  Tape tape(setting, c.locked ? Tape::Choice::kLocked : Tape::Choice::kFound);
  tape.fit(100, 45, platform::TerminalStyle{});
  receive::DecoderSink sink(tape);
  sink.set_line_time(LineTime::kIntoRecording);
  std::vector<Seen> seen;
  const size_t piece = receive::kTapeRateHz / 10;
  for (size_t at = 0; at < audio.size(); at += piece) {
    sink.write(std::span<const int16_t>(audio).subspan(at, std::min(piece, audio.size() - at)));
    sink.wait_until_read();
    sink.write({});  // what was read, drawn
    const std::deque<RxLine> lines = sink.lines();
    seen.push_back({sink.shown(), sink.shown_provisional(), text_row(tape), !lines.empty() && lines.back().ended});
  }
  sink.finish();
  const std::string text = over_text(c.speed);
  ASSERT_EQ(sink.shown(), text);
  EXPECT_EQ(sink.shown_provisional(), "");
  // A short over in a setting still to be found may be decided only at the end.
  seen.push_back({sink.shown(), sink.shown_provisional(), text_row(tape), true});

  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') continue;
    SCOPED_TRACE(std::string("glyph ") + text[i] + " at " + std::to_string(i));
    // The piece after which it first showed on the row, early or decided, and
    // the one after which it was decided.
    size_t shown_at = seen.size(), decided_at = seen.size();
    for (size_t k = 0; k < seen.size(); ++k) {
      const std::string line = seen[k].decided + seen[k].provisional;
      if (shown_at == seen.size() && i < line.size() && line[i] == text[i]) shown_at = k;
      if (decided_at == seen.size() && i < seen[k].decided.size()) decided_at = k;
    }
    ASSERT_LT(decided_at, seen.size());
    EXPECT_EQ(seen[decided_at].decided[i], text[i]);
    // It showed early, dim on the row, before it was decided.
    ASSERT_LT(shown_at, decided_at);
    EXPECT_NE(seen[shown_at].row.early.find(text[i]), std::string::npos) << seen[shown_at].row.text;
  }
  // Before the line ended (seconds after the signal), the whole over showed:
  // the decided text and the rest dim after it, nothing more.
  bool whole = false;
  for (const Seen& s : seen) {
    if (s.ended) break;
    if (s.decided + s.provisional == text && !s.provisional.empty()) {
      whole = true;
      const std::string tail = text.substr(s.decided.size());
      EXPECT_NE(s.row.text.find(text), std::string::npos) << s.row.text;
      EXPECT_TRUE(s.row.text.find_last_not_of(' ') + 1 == s.row.text.find(text) + text.size()) << s.row.text;
      std::string tail_glyphs;
      for (char ch : tail)
        if (ch != ' ') tail_glyphs += ch;
      EXPECT_EQ(s.row.early, tail_glyphs) << s.row.text;
    }
  }
  EXPECT_TRUE(whole);
  // The lines, as the scroll-back and the log have them, hold decided text alone.
  for (const Seen& s : seen) EXPECT_EQ(text.compare(0, s.decided.size(), s.decided), 0) << s.decided;
}

INSTANTIATE_TEST_SUITE_P(Speeds, TapeEarlyText,
                         ::testing::Values(Case{"speed1Locked", 1, true}, Case{"speed2Found", 2, false},
                                           Case{"speed3Found", 3, false}, Case{"speed4Locked", 4, true}),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// A transmission read early before any of it is decided has the text row to
// itself, dim, once the line before it has ended; the line before it goes to
// the rows above meanwhile, and comes back to the text row should the early
// reading come to nothing.
TEST(TapeEarlyText, ANewTransmissionReadEarlyHasTheRowToItself) {
  Tape tape(RxSetting{}, Tape::Choice::kFound);
  tape.fit(100, 45, platform::TerminalStyle{});
  std::deque<RxLine> lines(1);
  lines[0].start_s = 12.0;
  lines[0].setting = RxSetting{2, false, false};
  lines[0].text = "CQ DE DL1ABC";
  lines[0].ended = true;
  tape.set_lines(lines, LineTime::kIntoRecording, "G4A", true);
  TextRow row = text_row(tape);
  EXPECT_EQ(row.early, "G4A") << row.text;
  EXPECT_EQ(row.decided, "") << row.text;
  EXPECT_EQ(row.text.find("DL1ABC"), std::string::npos) << row.text;

  // Not yet ended: the early text follows the line's own.
  lines[0].ended = false;
  tape.set_lines(lines, LineTime::kIntoRecording, " K", true);
  row = text_row(tape);
  EXPECT_NE(row.text.find("CQ DE DL1ABC K"), std::string::npos) << row.text;
  EXPECT_EQ(row.early, "K") << row.text;

  lines[0].ended = true;
  tape.set_lines(lines, LineTime::kIntoRecording, "", false);
  row = text_row(tape);
  EXPECT_NE(row.text.find("CQ DE DL1ABC"), std::string::npos) << row.text;
  EXPECT_EQ(row.early, "") << row.text;
}

}  // namespace
