// Console input of whitespace-delimited tokens: the typed line with its echo
// and editing, tokens served from one line, too long tokens, the end of input.
#include "platform/console_input.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/terminal/key_script.h"
#include "platform_fixture.h"

namespace {

using platform::TokenResult;
using platform_test::ConsoleFixture;

class ConsoleInput : public ConsoleFixture {
 protected:
  void type(const std::string& keys) {
    std::string error;
    ASSERT_TRUE(script.parse(keys, error)) << error;
    platform::install_keys(&script);
  }
  // The next token, or "<too long>" / "<end>".
  std::string next(size_t cap = 10) {
    char buf[512];
    std::fill(std::begin(buf), std::end(buf), 'Z');
    const TokenResult r = platform::scan_token(buf, cap);
    if (r == TokenResult::kTooLong) return std::string("<too long>") + buf;
    if (r == TokenResult::kEnd) return "<end>";
    return buf;
  }

  platform::KeyScript script;
};

TEST_F(ConsoleInput, TokensOfOneLineServeTheNextReads) {
  platform::gotoxy(10, 20);
  platform::printf("Call:");
  type("  G4ABC   de\tX1Y <Enter>second<Enter>");
  EXPECT_EQ(next(), "G4ABC");
  // Echoed where the cursor stood, and Enter moved on to the next row.
  EXPECT_EQ(row(20), pad("         Call:  G4ABC   de X1Y "));
  EXPECT_EQ(platform::screen().cursor_col(), 1);
  EXPECT_EQ(platform::screen().cursor_row(), 21);
  EXPECT_EQ(next(), "de");
  EXPECT_EQ(next(), "X1Y");
  EXPECT_EQ(row(21), pad(""));  // the next line is read only now
  EXPECT_EQ(next(), "second");
  EXPECT_EQ(row(21), pad("second"));
  EXPECT_EQ(next(), "<end>");
}

TEST_F(ConsoleInput, BlankLinesAreSkipped) {
  type("<Enter>   <Enter>  x <Enter>");
  EXPECT_EQ(next(), "x");
  EXPECT_EQ(platform::screen().cursor_row(), 4);
}

TEST_F(ConsoleInput, BackspaceTakesBackTypedCharactersOnly) {
  platform::printf("Call:");
  type("<BS>G4AX<BS>BC<BS><BS><BS><BS><BS><BS><BS>M0XYZ<0x2308><Enter>");
  EXPECT_EQ(next(), "M0XY");
  // The prompt before the input is never erased; erased cells are blank.
  EXPECT_EQ(row(1), pad("Call:M0XY"));
}

TEST_F(ConsoleInput, BackspaceReturnsOverAWrappedEcho) {
  platform::screen().set_cursor(79, 5);
  type("abc<BS><BS>z<Enter>");
  EXPECT_EQ(next(), "az");
  EXPECT_EQ(platform::screen().cell(79, 5).ch, 'a');
  EXPECT_EQ(platform::screen().cell(80, 5).ch, 'z');
  EXPECT_EQ(platform::screen().cell(1, 6).ch, ' ');
  EXPECT_EQ(platform::screen().cursor_row(), 7);
}

TEST_F(ConsoleInput, EscTakesBackTheWholeLine) {
  type("abc<Esc>xy<Enter>");
  EXPECT_EQ(next(), "xy");
  EXPECT_EQ(row(1), pad("xy"));
}

TEST_F(ConsoleInput, KeysThatTypeNothingAreIgnored) {
  type("<F2>a<Up><0x4700>b<Right>c<Enter>");
  EXPECT_EQ(next(), "abc");
}

// A control code or a byte above 126 is part of the token, so whoever reads
// it can refuse the entry; its cell shows "?".
TEST_F(ConsoleInput, ControlCodesAndHighBytesStayInTheToken) {
  type("G4<0x1E01>AB <0x0E7F>x <0x00E9>q<0x00F5><Enter>");
  EXPECT_EQ(next(), "G4\x01" "AB");
  EXPECT_EQ(next(), "\x7F" "x");
  EXPECT_EQ(next(), "\xE9" "q\xF5");
  EXPECT_EQ(row(1), pad("G4?AB ?x ?q?"));
}

TEST_F(ConsoleInput, TooLongTokenIsDroppedAndTheRestOfTheLineStays) {
  type("ABCDEFGHIJ ok ABCDEFGHI<Enter>");
  EXPECT_EQ(next(10), "<too long>");  // out holds "" then
  EXPECT_EQ(next(10), "ok");
  EXPECT_EQ(next(10), "ABCDEFGHI");  // cap - 1 characters fit
}

TEST_F(ConsoleInput, ALineHoldsAtMost256Characters) {
  type(std::string(300, 'q') + "<Enter>");
  EXPECT_EQ(next(400), std::string(256, 'q'));
}

TEST_F(ConsoleInput, EndOfInput) {
  struct Case {
    const char* keys;
    std::vector<std::string> tokens;
  };
  for (const Case& c : {Case{"", {"<end>"}}, Case{"a b<Enter>", {"a", "b", "<end>", "<end>"}},
                        // A line without its Enter never arrives.
                        Case{"half", {"<end>"}}}) {
    platform::reset_console_input();
    script = platform::KeyScript{};
    type(c.keys);
    for (const auto& t : c.tokens) EXPECT_EQ(next(), t) << c.keys;
  }
}

}  // namespace
