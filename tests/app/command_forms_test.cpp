// Every command as a user runs it, through the one option table: its --help
// (exit 0, on stdout), a value joined with '=' and "--" before an operand that
// starts like an option, and the one message a value out of range gets.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;
using test_support::run_mthell;

struct CommandCase {
  const char* name;
  std::vector<std::string> help;   // the command's --help
  const char* help_starts;         // how its help begins
  std::vector<std::string> forms;  // joined values and "--": must run to its end
  const char* forms_out;           // what that run prints on stdout (nullptr: not looked at)
  const char* forms_makes;         // a file that run makes, or nullptr
  std::vector<std::string> out_of_range;
  const char* says;  // the whole of stderr for it
};
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandForms : public ::testing::TestWithParam<CommandCase> {
 protected:
  // A recording of "TEST" at speed setting 2 (its name starts with '-', so
  // that only "--" lets it through as an operand) and a register capture.
  static void SetUpTestSuite() {
    dir_ = new fs::path(test_support::scratch_dir("command-forms"));
    const auto sent = run_mthell(*dir_, {"send", "--no-device", "--speed", "2", "--wav", "-rec.wav", "--capture",
                                         "cap.vgm", "TEST"});
    ASSERT_EQ(sent.status, 0) << sent.err;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  static fs::path* dir_;
};
fs::path* CommandForms::dir_ = nullptr;

TEST_P(CommandForms, HelpJoinedValuesDashesAndOneRangeMessage) {
  const CommandCase& c = GetParam();
  const auto help = run_mthell(*dir_, c.help);
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.out.rfind(c.help_starts, 0), 0u) << help.out.substr(0, 200);
  EXPECT_EQ(help.err, "");

  if (c.forms_makes) fs::remove(*dir_ / c.forms_makes);
  const auto run = run_mthell(*dir_, c.forms);
  EXPECT_EQ(run.status, 0) << run.err;
  if (c.forms_out) {
    EXPECT_EQ(run.out, c.forms_out);
  }
  if (c.forms_makes) {
    EXPECT_TRUE(fs::exists(*dir_ / c.forms_makes)) << c.forms_makes;
  }

  const auto bad = run_mthell(*dir_, c.out_of_range);
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, c.says);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCommand, CommandForms,
    ::testing::Values(
        CommandCase{"console",
                    {"--help"},
                    "mthell ",
                    {"--show-config", "--speed=3", "--lsb", "--"},
                    nullptr,
                    nullptr,
                    {"--speed", "5"},
                    "mthell: --speed takes a speed setting from 1 to 4, not '5' (try 'mthell --help')\n"},
        CommandCase{"send",
                    {"send", "--help"},
                    "usage: mthell send",
                    {"send", "--no-device", "--speed=4", "--wav=out.wav", "--", "-E"},
                    "",
                    "out.wav",
                    {"send", "--speed=5", "E"},
                    "mthell: --speed takes a speed setting from 1 to 4, not '5' (try 'mthell send --help')\n"},
        CommandCase{"render_vgm",
                    {"render-vgm", "-h"},
                    "usage: mthell render-vgm",
                    {"render-vgm", "--rate=8000", "--", "cap.vgm", "-played.wav"},
                    "",
                    "-played.wav",
                    {"render-vgm", "--rate", "5", "cap.vgm", "x.wav"},
                    "mthell: --rate takes a sample rate from 8000 to 192000 Hz, not '5' (try 'mthell render-vgm "
                    "--help')\n"},
        CommandCase{"monitor",
                    {"monitor", "--help"},
                    "usage: mthell monitor",
                    {"monitor", "--fast", "--speed=2", "--screen=tape.txt", "--", "-rec.wav"},
                    "",
                    "tape.txt",
                    {"monitor", "--speed", "5", "--", "-rec.wav"},
                    "mthell: --speed takes a speed setting from 1 to 4, not '5' (try 'mthell monitor --help')\n"},
        CommandCase{"decode",
                    {"decode", "--help"},
                    "usage: mthell decode",
                    {"decode", "--speed=2", "--offset-range=30", "--", "-rec.wav"},
                    "TEST\n",
                    nullptr,
                    {"decode", "--speed", "5", "--", "-rec.wav"},
                    "mthell: --speed takes a speed setting from 1 to 4, not '5' (try 'mthell decode --help')\n"}),
    [](const ::testing::TestParamInfo<CommandCase>& case_info) { return case_info.param.name; });

// The console's start setting, joined, in force as given; a joined --config too.
TEST(CommandOptions, ConsoleTakesItsStartSettingJoined) {
  const auto dir = test_support::scratch_dir("command-forms-console");
  const auto r = run_mthell(dir, {"--show-config", "--speed=3", "--lsb", "--config=none.conf"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "mthell: none.conf: no such settings file (try 'mthell --help')\n");
  const auto shown = run_mthell(dir, {"--show-config", "--speed=3", "--lsb"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("\nspeed = 3                                 # command line\n"), std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("\nlsb = true                                # command line\n"), std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("\nbig = false                               # default\n"), std::string::npos) << shown.out;
}

// An option of another command is refused by name, with the command's own help to look at.
TEST(CommandOptions, AnotherCommandsOptionIsNamed) {
  const auto dir = test_support::scratch_dir("command-forms-other");
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"monitor", "--ptt", "hamlib"}, "mthell: monitor does not take --ptt (try 'mthell monitor --help')\n"},
      {{"monitor", "--macro-f1", "CQ"}, "mthell: monitor does not take --macro-f1 (try 'mthell monitor --help')\n"},
      {{"decode", "--device", "x", "-"}, "mthell: decode does not take --device (try 'mthell decode --help')\n"},
      {{"--fast"}, "mthell: the console does not take --fast (try 'mthell --help')\n"},
      {{"decode", "--loud", "-"}, "mthell: unknown option '--loud' (try 'mthell decode --help')\n"},
  };
  for (const Case& c : cases) {
    const auto r = run_mthell(dir, c.args);
    EXPECT_EQ(r.status, 2) << c.says;
    EXPECT_EQ(r.err, c.says);
  }
}

}  // namespace
