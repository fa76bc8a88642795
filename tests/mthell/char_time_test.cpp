// The time a character takes on the air, as the status row's time to send
// and send's time left count it: the leading gap of four columns and the
// glyph's own columns, each a column time of the setting. The widths come from
// the test's own figures of the glyphs, the column times from the settings'
// figures, so a slip in the sender's table or formula shows here.
#include "mthell/char_time.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "mthell/mthell_send.h"
#include "support/glyph_figures.h"

namespace {

struct CharCase {
  int code;
  int speed;
  int big;
  uint32_t ms;  // (4 + width) x column time, written out
};
void PrintTo(const CharCase& c, std::ostream* os) {
  *os << "'" << static_cast<char>(c.code) << "' speed " << c.speed << (c.big ? " big" : "");
}

class CharTime : public ::testing::TestWithParam<CharCase> {};

TEST_P(CharTime, IsTheLeadingGapAndTheGlyphsColumns) {
  const CharCase& c = GetParam();
  // The column times of speed settings 1 to 4; Big Text Mode doubles them.
  constexpr uint32_t kColumnMs[] = {0, 25, 50, 150, 300};
  const uint32_t column_ms = kColumnMs[c.speed] * (c.big ? 2 : 1);
  const size_t width = test_support::glyph_figure(c.code).columns.size();
  EXPECT_EQ(c.ms, (4 + width) * column_ms) << "the case's own figure";
  EXPECT_EQ(mthell_char_ms(c.code, c.speed, c.big), c.ms);
}

INSTANTIATE_TEST_SUITE_P(
    Glyphs, CharTime,
    ::testing::Values(CharCase{'!', 1, 0, 6 * 25},      // two columns, the narrowest
                      CharCase{'E', 1, 0, 14 * 25},     // ten
                      CharCase{'E', 2, 0, 14 * 50},
                      CharCase{'E', 3, 1, 14 * 300},
                      CharCase{'i', 4, 0, 10 * 300},
                      CharCase{'M', 4, 1, 14 * 600},
                      CharCase{'m', 1, 1, 16 * 50},     // twelve, the widest
                      CharCase{'j', 2, 1, 11 * 100},
                      CharCase{'\'', 3, 0, 8 * 150},
                      CharCase{127, 1, 0, 14 * 25}),    // the full block of the tune-up
    [](const ::testing::TestParamInfo<CharCase>& case_info) {
      return "code" + std::to_string(case_info.param.code) + "_speed" + std::to_string(case_info.param.speed) +
             (case_info.param.big ? "_big" : "");
    });

// A space is nine columns, the idle wait one; codes without a glyph take no time.
TEST(CharTime, SpaceIdleAndCodesWithoutAGlyph) {
  struct Case {
    int code, speed, big;
    uint32_t ms;
  };
  for (const Case& c : {Case{' ', 1, 0, 9 * 25}, Case{' ', 4, 1, 9 * 600}, Case{kIdleCode, 2, 0, 50},
                        Case{kIdleCode, 3, 1, 300}, Case{'\n', 1, 0, 0}, Case{'\t', 1, 0, 0}, Case{-23, 1, 0, 0},
                        Case{128, 1, 0, 0}}) {
    EXPECT_EQ(mthell_char_ms(c.code, c.speed, c.big), c.ms) << "code " << c.code << " speed " << c.speed;
  }
}

}  // namespace
