// The call sign: its file, the start-up prompt, and the CQ call built from it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "console/help_screen.h"
#include "support/run_program.h"
#include "support/small_filesystem.h"

using console_test::at;
using console_test::pad;
using test_support::RunResult;

namespace {

const std::string kPrompt = "Input Call Sign (figs, Lets or '/')     :";

class CallsignRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test_support::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  RunResult run(const std::string& keys) { return test_support::run_mthell(dir, {}, &keys); }
  std::string file() const {
    return std::filesystem::exists(dir / "CALLSIGN.TXT") && !std::filesystem::is_directory(dir / "CALLSIGN.TXT")
               ? test_support::read_file(dir / "CALLSIGN.TXT")
               : "<none>";
  }
  std::filesystem::path dir;
};

struct PromptCase {
  const char* name;
  const char* file_before;  // nullptr: no file
  std::string keys;         // typed at the prompt, then <F2> and a snap after one character
  const char* file_after;
  const char* cq_tail;      // the CQ text after its first character, up to the call signs
};

// Test names and failures show the case by its name.
void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name; }

class CallsignPrompts : public CallsignRun, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(CallsignPrompts, EntryFileAndCq) {
  const PromptCase& c = GetParam();
  if (c.file_before) test_support::write_file(dir / "CALLSIGN.TXT", c.file_before);
  std::string keys;
  keys += c.keys;
  keys += "<F2><wait 10><snap><F6>";
  const RunResult r = run(keys);
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(file(), c.file_after) << c.name;
  ASSERT_GE(r.screens.size(), 1u);
  EXPECT_EQ(r.screens.front().row(20).substr(0, std::string(c.cq_tail).size()), c.cq_tail) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Start, CallsignPrompts,
    ::testing::Values(
        PromptCase{"valid_file_no_prompt", "G4ABC\n", "", "G4ABC\n", "Q CQ CQ CQ CQ CQ CQ de G4ABC G4ABC G4ABC G4ABC G4ABC"},
        // A hand-edited first token is used unchanged, whatever it holds.
        PromptCase{"odd_file_token_unchanged", "  g4-abc  other\r\n", "", "  g4-abc  other\r\n",
                   "Q CQ CQ CQ CQ CQ CQ de g4-abc g4-abc g4-abc g4-abc g4-abc"},
        PromptCase{"no_file", nullptr, "g4abc<Enter>", "G4ABC\n", "Q CQ CQ CQ CQ CQ CQ de G4ABC"},
        PromptCase{"empty_file", "", "M0XYZ<Enter>", "M0XYZ\n", "Q CQ CQ CQ CQ CQ CQ de M0XYZ"},
        PromptCase{"whitespace_file", " \r\n\t\n", "M0XYZ<Enter>", "M0XYZ\n", "Q CQ CQ CQ CQ CQ CQ de M0XYZ"},
        PromptCase{"rejected_then_valid", nullptr, "G4-AB<Enter>g4.ab<Enter>G4AB/P<Enter>", "G4AB/P\n",
                   "Q CQ CQ CQ CQ CQ CQ de G4AB/P"},
        // Several tokens on one line: one prompt each, no new line typed.
        PromptCase{"tokens_on_one_line", nullptr, "G4-AB  dl1xyz<Enter>", "DL1XYZ\n", "Q CQ CQ CQ CQ CQ CQ de DL1XYZ"},
        // Ten characters never fit the field: rejected like an invalid entry.
        PromptCase{"ten_characters", nullptr, "ABCDEFGHIJ<Enter>ABCDEFGHI<Enter>", "ABCDEFGHI\n",
                   "Q CQ CQ CQ CQ CQ CQ de ABCDEFGHI ABCDEFGHI ABCDEFGHI ABCDEFGHI ABCDEFGHI"},
        // A file token too long for the field is not used, and the file stays
        // until the operator enters a call sign.
        PromptCase{"long_file_token", "ABCDEFGHIJKL\n", "K1AB<Enter>", "K1AB\n", "Q CQ CQ CQ CQ CQ CQ de K1AB"},
        // A control character or a byte above 127 makes the whole entry
        // invalid: it is not dropped from it.
        PromptCase{"control_character_rejects", nullptr, "G4<0x1E01>AB<Enter>K1AB<Enter>", "K1AB\n",
                   "Q CQ CQ CQ CQ CQ CQ de K1AB K1AB"},
        PromptCase{"high_byte_rejects", nullptr, "G4<0x00E9>AB<Enter>K1<0x0082>AB<Enter>M0XYZ<Enter>", "M0XYZ\n",
                   "Q CQ CQ CQ CQ CQ CQ de M0XYZ"},
        PromptCase{"backspace_edits", nullptr, "K1ABX<BS><Enter>", "K1AB\n", "Q CQ CQ CQ CQ CQ CQ de K1AB K1AB"},
        // X is valid and stored, and stands for no call sign at the next start.
        PromptCase{"x_entered", nullptr, "x<Enter>", "X\n", "Q CQ CQ CQ CQ CQ CQ de X X X X X"}),
    [](const ::testing::TestParamInfo<PromptCase>& row) { return row.param.name; });

TEST_F(CallsignRun, PromptStandsAtColumnTenOfRowTwentyOnACleanScreen) {
  const RunResult r = run("<snap>G4-AB<Enter><snap>K1AB<Enter>");
  ASSERT_EQ(r.status, 1) << r.err;
  ASSERT_EQ(r.screens.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    for (int row = 1; row <= 25; ++row) {
      if (row == 20) continue;
      EXPECT_EQ(r.screens[i].row(row), pad("")) << i << "/" << row;
    }
  }
  EXPECT_EQ(r.screens[0].row(20), at("", 10, kPrompt));
  // The rejected entry has gone: the screen was cleared for the new prompt.
  EXPECT_EQ(r.screens[1].row(20), at("", 10, kPrompt));
  EXPECT_EQ(file(), "K1AB\n");
}

TEST_F(CallsignRun, FileTokenWithNoPrintableAsciiIsNoCallSign) {
  // Used, such a token would be a call sign that counts as known and goes
  // out as nothing: the prompt comes as for no call sign.
  for (const std::string& token : {std::string("\0G4ABC", 6), std::string("\xC3\xA9\xC3\xA8"), std::string("\x01\x02"),
                                   std::string("\x80\0G4", 4)}) {
    test_support::write_file(dir / "CALLSIGN.TXT", token + "\n");
    const RunResult r = run("<snap>K1AB<Enter>");
    ASSERT_EQ(r.status, 1) << r.err;
    ASSERT_FALSE(r.screens.empty());
    EXPECT_EQ(r.screens[0].row(20), at("", 10, kPrompt)) << token;
    EXPECT_EQ(file(), "K1AB\n");
  }
  // One printable character among them is enough: the token is taken unchanged.
  test_support::write_file(dir / "CALLSIGN.TXT", "\xC3\xA9G4\n");
  const RunResult r = run("<F2><wait 10><snap><F6>");
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(file(), "\xC3\xA9G4\n");
}

TEST_F(CallsignRun, XIsAskedForAgainAtTheNextStart) {
  RunResult r = run("X<Enter>");
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(file(), "X\n");
  r = run("<snap>W1AW<Enter>");
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.screens[0].row(20), at("", 10, kPrompt));
  EXPECT_EQ(file(), "W1AW\n");
}

TEST_F(CallsignRun, UnreadableFileReportsThenAsks) {
  // A directory by that name can be neither read nor written.
  std::filesystem::create_directory(dir / "CALLSIGN.TXT");
  const RunResult r = run("<snap> <snap>K1AB<Enter><snap> <F2><wait 10><snap><F6>");
  ASSERT_EQ(r.status, 1) << r.err;
  ASSERT_EQ(r.screens.size(), 5u);
  EXPECT_EQ(r.screens[0].row(1), pad("Cannot open file CALLSIGN.TXT"));
  EXPECT_EQ(r.screens[0].row(2), pad("Press any key to return   :"));
  EXPECT_EQ(r.screens[1].row(20), at("", 10, kPrompt));
  // The write fails too: the same messages after the entry, one key, and the
  // call sign is used for this run.
  EXPECT_NE(r.screens[2].row(21).find("Cannot open file CALLSIGN.TXT"), std::string::npos) << r.screens[2].row(21);
  EXPECT_EQ(r.screens[3].row(20).substr(0, 28), "Q CQ CQ CQ CQ CQ CQ de K1AB ");
}

TEST_F(CallsignRun, UnwritablePlaceKeepsTheCallSignForThisRunOnly) {
  // The current directory has been removed: nothing can be created in it,
  // not even by the superuser.
  const auto gone = dir / "gone";
  std::filesystem::create_directory(gone);
  const std::string keys = "K1AB<Enter><snap> <F2><wait 10><snap><F6>";
  const RunResult r = test_support::run_mthell(dir, {}, &keys, [&] {
    if (::chdir(gone.c_str()) != 0 || ::rmdir(gone.c_str()) != 0) ::_exit(122);
  });
  ASSERT_EQ(r.status, 1) << r.err;
  ASSERT_EQ(r.screens.size(), 3u);
  EXPECT_NE(r.screens[0].row(21).find("Cannot open file CALLSIGN.TXT"), std::string::npos) << r.screens[0].row(21);
  EXPECT_EQ(r.screens[1].row(20).substr(0, 28), "Q CQ CQ CQ CQ CQ CQ de K1AB ");
}

struct SaveCase {
  const char* name;
  void (*arrange)(const std::filesystem::path& dir);  // what the directory holds before the run
  const char* file_after;                             // CALLSIGN.TXT afterwards, a regular file
  void (*check)(const std::filesystem::path& dir);    // what else must hold afterwards
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class CallsignSave : public CallsignRun, public ::testing::WithParamInterface<SaveCase> {};

// The save writes a new file beside the name and puts it in the name's
// place: a link by that name is replaced, never followed, and the new file
// keeps the old one's permissions.
TEST_P(CallsignSave, ReplacesTheNameNotWhatItPointsTo) {
  const SaveCase& c = GetParam();
  c.arrange(dir);
  const RunResult r = run("<snap>k1ab<Enter><F2><wait 10><snap><F6>");
  ASSERT_EQ(r.status, 1) << r.err;
  ASSERT_GE(r.screens.size(), 2u);
  EXPECT_EQ(r.screens[0].row(20), at("", 10, kPrompt));
  EXPECT_EQ(r.screens[1].row(20).substr(0, 28), "Q CQ CQ CQ CQ CQ CQ de K1AB ");
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir / "CALLSIGN.TXT")));
  EXPECT_EQ(file(), c.file_after);
  c.check(dir);
  for (const auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path() << " left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Links, CallsignSave,
    ::testing::Values(
        SaveCase{"link_to_a_file",
                 [](const std::filesystem::path& d) {
                   test_support::write_file(d / "other.txt", "X\n");
                   std::filesystem::create_symlink("other.txt", d / "CALLSIGN.TXT");
                 },
                 "K1AB\n",
                 [](const std::filesystem::path& d) { EXPECT_EQ(test_support::read_file(d / "other.txt"), "X\n"); }},
        // It would have created a file outside the current directory.
        SaveCase{"dangling_link_out_of_the_directory",
                 [](const std::filesystem::path& d) {
                   std::filesystem::create_directory(d / "elsewhere");
                   std::filesystem::create_symlink(d / "elsewhere" / "new.txt", d / "CALLSIGN.TXT");
                 },
                 "K1AB\n",
                 [](const std::filesystem::path& d) { EXPECT_FALSE(std::filesystem::exists(d / "elsewhere" / "new.txt")); }},
        SaveCase{"link_into_a_missing_directory",
                 [](const std::filesystem::path& d) {
                   std::filesystem::create_symlink(d / "no-such-dir" / "x", d / "CALLSIGN.TXT");
                 },
                 "K1AB\n", [](const std::filesystem::path& d) { EXPECT_FALSE(std::filesystem::exists(d / "no-such-dir")); }},
        SaveCase{"permissions_kept",
                 [](const std::filesystem::path& d) {
                   test_support::write_file(d / "CALLSIGN.TXT", "X\n");
                   ::chmod((d / "CALLSIGN.TXT").c_str(), 0640);
                 },
                 "K1AB\n",
                 [](const std::filesystem::path& d) {
                   struct stat st {};
                   ASSERT_EQ(::stat((d / "CALLSIGN.TXT").c_str(), &st), 0);
                   EXPECT_EQ(st.st_mode & 0777, 0640u);
                 }}),
    [](const ::testing::TestParamInfo<SaveCase>& row) { return row.param.name; });

// On a full disk the save fails: it says so, the old file stays as it was
// (not emptied), nothing is left behind, and the entry is used for this run.
TEST_F(CallsignRun, SaveOnAFullDiskLeavesTheOldFile) {
  test_support::SmallFilesystem disk(dir / "disk", 64 * 1024);
  if (!disk.ok()) GTEST_SKIP() << "a small filesystem needs the right to mount a tmpfs";
  test_support::write_file(disk.path() / "CALLSIGN.TXT", "X\n");
  disk.fill();
  const std::string keys = "K1AB<Enter><snap> <F2><wait 10><snap><F6>";
  const RunResult r = test_support::run_mthell(dir, {}, &keys, [&] {
    if (::chdir(disk.path().c_str()) != 0) ::_exit(122);
  });
  ASSERT_EQ(r.status, 1) << r.err;
  ASSERT_EQ(r.screens.size(), 3u);
  EXPECT_NE(r.screens[0].row(21).find("Cannot write file CALLSIGN.TXT"), std::string::npos) << r.screens[0].row(21);
  EXPECT_EQ(r.screens[0].row(22), pad("Press any key to return   :"));
  EXPECT_EQ(r.screens[1].row(20).substr(0, 28), "Q CQ CQ CQ CQ CQ CQ de K1AB ");
  EXPECT_EQ(test_support::read_file(disk.path() / "CALLSIGN.TXT"), "X\n");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(disk.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"CALLSIGN.TXT", "filler"}));
}

TEST_F(CallsignRun, InputEndingAtThePromptEndsTheProgramClearly) {
  const RunResult r = run("G4-AB<Enter>");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("call sign"), std::string::npos) << r.err;
  EXPECT_EQ(file(), "<none>");
}

struct CqCase {
  const char* call;
  size_t length;
};

TEST_F(CallsignRun, CqTextLengthAndRestart) {
  for (const CqCase& c : {CqCase{"X", 33}, CqCase{"AB1CDE/FG", 73}}) {
    test_support::write_file(dir / "CALLSIGN.TXT", std::string(c.call) + "\n");
    // F2 at once shows nothing (the area is blank); after one character the
    // rest of the text is there. F2 again while it is sent starts it anew.
    // X stands for no call sign: it is asked for, and X given again.
    const std::string answer = std::string(c.call) == "X" ? "X<Enter>" : "";
    const RunResult r = run(answer + "<F2><snap><wait 10><snap><wait 400><F2><wait 300><snap><F6>");
    ASSERT_EQ(r.status, 1) << r.err;
    ASSERT_EQ(r.screens.size(), 4u);
    EXPECT_EQ(r.screens[0].row(20), pad(""));
    std::string expected = "CQ CQ CQ CQ CQ CQ CQ de ";
    for (int i = 0; i < 5; ++i) expected += (i ? " " : "") + std::string(c.call);
    ASSERT_EQ(expected.size(), c.length);
    const std::string shown = r.screens[1].row(20) + r.screens[1].row(21);
    EXPECT_EQ(shown.substr(0, c.length - 1), expected.substr(1)) << c.call;
    EXPECT_EQ(shown[c.length - 1], ' ');
    EXPECT_EQ(r.screens[2].row(20) + r.screens[2].row(21), shown) << c.call;
  }
}

TEST_F(CallsignRun, CqReplacesTextWaitingInTheBuffer) {
  test_support::write_file(dir / "CALLSIGN.TXT", "X\n");
  const RunResult r = run("X<Enter>HELLO THERE<F2><wait 10><snap><F6>");
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.screens[0].row(20), pad("Q CQ CQ CQ CQ CQ CQ de X X X X X"));
}

}  // namespace
