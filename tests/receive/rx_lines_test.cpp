// The decoded text as lines: a line per transmission (and per station found
// without a pause between them), each headed by when it began, its setting
// and its offset, as the tape and the log write it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "receive/tape/rx_lines.h"

namespace {

using receive::LineTime;
using receive::RxLine;
using receive::RxLines;
using receive::RxSetting;

RxSetting at(int speed, double offset_hz, bool lsb = false, bool big = false) {
  RxSetting s{speed, lsb, big};
  s.offset_hz = offset_hz;
  return s;
}

// What comes from the reading: a character in a setting, or the end of a transmission.
struct Step {
  const char* ch;  // nullptr: the transmission ends
  RxSetting found;
};

struct LineCase {
  const char* what;
  std::vector<Step> steps;
  std::vector<std::string> lines;  // the texts, oldest first
};

class Lines : public testing::TestWithParam<LineCase> {};

TEST_P(Lines, BeginWhereATransmissionOrAStationDoes) {
  RxLines lines;
  double t = 100.0;
  for (const Step& s : GetParam().steps) {
    if (s.ch) lines.add(s.ch, t += 1.0, s.found);
    else lines.end_line();
  }
  std::vector<std::string> texts;
  for (const RxLine& l : lines.lines()) texts.push_back(l.text);
  EXPECT_EQ(texts, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    RxLines, Lines,
    testing::Values(
        LineCase{"one transmission",
                 {{"C", at(2, 1.0)}, {"Q", at(2, 1.2)}, {" ", at(2, 1.3)}, {"K", at(2, 0.8)}},
                 {"CQ K"}},
        LineCase{"a pause between two",
                 {{"A", at(2, 1.0)}, {nullptr, {}}, {"B", at(2, 1.0)}},
                 {"A", "B"}},
        LineCase{"another speed setting without a pause",
                 {{"T", at(2, 0.0)}, {"H", at(2, 0.0)}, {"I", at(3, 0.0)}, {"D", at(3, 0.0)}},
                 {"TH", "ID"}},
        LineCase{"the other sideband",
                 {{"A", at(1, 0.0)}, {"B", at(1, 0.0, true)}},
                 {"A", "B"}},
        LineCase{"Big Text Mode",
                 {{"A", at(1, 0.0)}, {"B", at(1, 0.0, false, true)}},
                 {"A", "B"}},
        // Half a spacing (20 Hz at speed 1) away is another station; drift is not.
        LineCase{"another station 30 Hz up",
                 {{"A", at(1, 0.0)}, {"B", at(1, 30.0)}},
                 {"A", "B"}},
        LineCase{"the same station drifting",
                 {{"A", at(1, 0.0)}, {"B", at(1, 4.0)}, {"C", at(1, 8.0)}},
                 {"ABC"}},
        // The space the reading puts before a glyph never begins a line.
        LineCase{"a space after the pause",
                 {{"A", at(2, 0.0)}, {nullptr, {}}, {" ", at(2, 0.0)}, {"B", at(2, 0.0)}},
                 {"A", "B"}},
        LineCase{"an end with nothing open",
                 {{nullptr, {}}, {nullptr, {}}, {"A", at(4, 0.0)}, {nullptr, {}}, {nullptr, {}}},
                 {"A"}}),
    [](const testing::TestParamInfo<LineCase>& i) {
      std::string name;
      for (const char c : std::string(i.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(RxLines, KeepTheTimeAndSettingOfTheirFirstGlyph) {
  RxLines lines;
  lines.add("D", 12.5, at(3, -2.25, true));
  lines.add("E", 14.0, at(3, -2.0, true));
  ASSERT_EQ(lines.lines().size(), 1u);
  EXPECT_EQ(lines.lines()[0].start_s, 12.5);
  EXPECT_EQ(lines.lines()[0].setting.offset_hz, -2.25);
  EXPECT_FALSE(lines.lines()[0].ended);
  EXPECT_TRUE(lines.take_ended().empty());
  lines.end_line();
  const std::vector<RxLine> ended = lines.take_ended();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].text, "DE");
  EXPECT_TRUE(lines.take_ended().empty());
}

// A line closed by another station's glyph has ended too (the log has it).
TEST(RxLines, ALineTheNextStationClosesHasEnded) {
  RxLines lines;
  lines.add("A", 1, at(1, 0));
  lines.add("B", 2, at(2, 0));
  const std::vector<RxLine> ended = lines.take_ended();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].text, "A");
}

TEST(RxLines, KeepTheNewestLinesAndTheNewestTextOfEach) {
  RxLines lines;
  for (size_t i = 0; i < RxLines::kKeptLines + 5; ++i) {
    lines.add(std::to_string(i % 10), static_cast<double>(i), at(1, 0));
    lines.end_line();
  }
  EXPECT_EQ(lines.lines().size(), RxLines::kKeptLines);
  EXPECT_EQ(lines.lines().front().start_s, 5.0);
  RxLines one;
  for (size_t i = 0; i < RxLines::kLineKept + 10; ++i) one.add(i % 2 ? "\u2588" : "A", 0, at(1, 0));
  const std::string& text = one.lines().back().text;
  EXPECT_LE(text.size(), RxLines::kLineKept);
  // Cut before a whole character: the text still begins with one.
  EXPECT_TRUE(text[0] == 'A' || text.starts_with("\u2588")) << text.substr(0, 4);
}

struct HeadingCase {
  double start_s;
  LineTime time;
  RxSetting setting;
  const char* heading;
  const char* log;
};

TEST(RxLines, HeadingsAndLogLinesSayWhenWhatAndWhere) {
  const HeadingCase cases[] = {
      // 2027-01-02 10:42:59.7 UTC
      {1798886579.7, LineTime::kUtc, at(2, 3.44), "10:42:59Z S2 USB +3.4 Hz",
       "2027-01-02 10:42:59Z  speed 2 USB  +3.4 Hz  CQ"},
      {1798886579.0, LineTime::kUtc, at(4, -12.0, true, true), "10:42:59Z S4 LSB Big -12.0 Hz",
       "2027-01-02 10:42:59Z  speed 4 LSB Big  -12.0 Hz  CQ"},
      {83.46, LineTime::kIntoRecording, at(1, 0.0), "+0:01:23 S1 USB +0.0 Hz", "+0:01:23.5  speed 1 USB  +0.0 Hz  CQ"},
      {3725.0, LineTime::kIntoRecording, at(3, -0.01), "+1:02:05 S3 USB +0.0 Hz", "+1:02:05.0  speed 3 USB  +0.0 Hz  CQ"},
  };
  for (const HeadingCase& c : cases) {
    RxLine line;
    line.start_s = c.start_s;
    line.setting = c.setting;
    line.text = "CQ";
    EXPECT_EQ(receive::line_heading(line, c.time), c.heading);
    EXPECT_EQ(receive::log_line(line, c.time), c.log);
  }
}

}  // namespace

namespace {

// The identification read as Morse: a line of its own after the over, that
// begins with its mark and is headed and logged without a setting.
TEST(RxLines, AMorseLineStandsApartWithItsMark) {
  RxLines lines;
  lines.add("K", 10.0, at(2, 0.0));
  lines.add("D", 12.0, at(1, 0.0), true, "[CW] ");
  lines.add("E", 12.5, at(1, 0.0), true, "[CW] ");
  lines.add("Q", 30.0, at(2, 0.0));
  ASSERT_EQ(lines.lines().size(), 3u);
  const RxLine& cw = lines.lines()[1];
  EXPECT_EQ(cw.text, "[CW] DE");
  EXPECT_TRUE(cw.cw);
  EXPECT_EQ(receive::line_heading(cw, LineTime::kIntoRecording), "+0:00:12 CW");
  EXPECT_EQ(receive::log_line(cw, LineTime::kIntoRecording), "+0:00:12.0  [CW] DE");
  EXPECT_EQ(lines.lines()[2].text, "Q");
}

}  // namespace
