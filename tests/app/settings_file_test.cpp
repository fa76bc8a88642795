// The settings file under the command line: a table of files, each with the
// settings in force afterwards or the one line that refuses it; the default
// place; and the program refusing a faulty file before anything starts.
#include "app/settings_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

using test_support::write_file;

// Checks how options are built from defaults, a settings file and the command line. The table
// tests write one file per row, call load_options on it in this process, and compare either the
// resulting Options with their recorded origins or the exact refusal text. Further tests cover
// where the file is looked for, with the environment changed for the length of a scope, and what
// kinds of path --config accepts. The last group runs the built program in a scratch directory and
// judges its exit status, its output and what it left on disk.
struct SettingsCase {
  const char* name;
  const char* file;               // the settings file's text
  std::vector<const char*> args;  // the command line after --config FILE
  std::function<bool(const Options&)> holds;  // with the settings in force
  const char* error = nullptr;    // instead: the refusal, after "FILE:"
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. A failing row is then shown by its name rather than as a dump of the struct's bytes.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class SettingsFiles : public ::testing::TestWithParam<SettingsCase> {
 protected:
  // Runs before every row. The directory name is the same for all of them, so a row depends on
  // writing its own file to path before it loads anything.
  void SetUp() override {
    dir = test_support::scratch_dir("settings");
    path = (dir / "mthell.conf").string();
  }
  std::filesystem::path dir;
  // Kept as a member string because argv holds its c_str(): it must not change or go away while
  // load_options runs.
  std::string path;
};

TEST_P(SettingsFiles, GiveTheSettingsInForceOrOneLine) {
  const SettingsCase& c = GetParam();
  write_file(path, c.file);
  // The array has no terminating null pointer; load_options is given the count instead. --config
  // comes first, and the row's own arguments follow it.
  std::vector<const char*> argv = {"mthell", "--config", path.c_str()};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  Options o;
  std::string error;
  const bool ok = load_options(static_cast<int>(argv.size()), argv.data(), o, error);
  // A refusal row has no predicate: its holds is built from nullptr, and calling it would throw
  // std::bad_function_call. That is why this branch returns before the check at the end.
  if (c.error) {
    EXPECT_FALSE(ok);
    // The row's text begins with the line number, so the whole message reads FILE:LINE: reason,
    // with no space between the file name and the number.
    EXPECT_EQ(error, path + ":" + c.error);
    // The parser's own message is quoted inside some of these errors; a line break in it would
    // spoil the promise of one line.
    EXPECT_EQ(error.find('\n'), std::string::npos);
    return;
  }
  ASSERT_TRUE(ok) << error;
  // When the predicate fails, the full configuration is printed, since a bare false would not tell
  // which of the joined conditions broke.
  EXPECT_TRUE(c.holds(o)) << show_config(o);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsFiles,
    ::testing::Values(
        SettingsCase{"valid",
                     "# the station\n"
                     "device = \"USB Audio\"\n"
                     "level = -6\n"
                     "latency = 120\n"
                     "ptt = \"rts\"\n"
                     "ptt-port = \"/dev/ttyUSB0\"\n"
                     "ptt-tail = 300\n"
                     "no-chip = true\n"
                     "realtime = false\n"
                     "tone-base = 1500\n"
                     "macro-s-f1 = \"CQ de <MYCALL>\\n\"\n",
                     {},
                     [](const Options& o) {
                       return o.device == "USB Audio" && o.level_db == -6.0 && o.latency_ms == 120 &&
                              o.ptt.method == ptt::PttMethod::kRts && o.ptt.serial_port == "/dev/ttyUSB0" &&
                              o.ptt.tail_ms == 300 && o.no_chip && !o.realtime && o.tone_base_hz == 1500 &&
                              o.macros[3] == "CQ de <MYCALL>\n" && o.origin.at("--level").ends_with(":3") &&
                              o.origin.count("--rate") == 0;
                     }},
        SettingsCase{"command_line_overrides",
                     "level = -6\ndevice = \"USB Audio\"\n",
                     {"--level", "-3"},
                     [](const Options& o) {
                       return o.level_db == -3.0 && o.device == "USB Audio" &&
                              o.origin.at("--level") == "command line" && o.origin.at("--device").ends_with(":2");
                     }},
        // Keying checked as a whole: the port from the command line completes the file's method.
        SettingsCase{"checked_as_a_whole", "ptt = \"dtr\"\n", {"--ptt-port", "/dev/ttyS0"},
                     [](const Options& o) { return o.ptt.method == ptt::PttMethod::kDtr; }},
        SettingsCase{"call_waits_for_the_file", "call = \"g4abc\"\n", {},
                     [](const Options& o) { return o.settings_call == "G4ABC" && o.call.empty(); }},
        SettingsCase{"call_for_the_run", "call = \"G4ABC\"\n", {"--call", "dl1xyz"},
                     [](const Options& o) { return o.call == "DL1XYZ" && o.settings_call == "G4ABC"; }},
        // The console starts at the file's setting, as send sends at it.
        SettingsCase{"start_setting", "speed = 3\nlsb = true\nbig = true\n", {},
                     [](const Options& o) { return o.speed == 3 && o.lsb && o.big && o.origin.count("--speed"); }},
        SettingsCase{"start_setting_overridden", "speed = 3\nlsb = true\n", {"--speed=2"},
                     [](const Options& o) { return o.speed == 2 && o.lsb && o.origin.at("--speed") == "command line"; }},
        // Other commands' settings (monitor's, decode's) are checked and left to them.
        SettingsCase{"other_commands_settings", "fast = true\nstats = true\noffset-range = 50\nraw = 8000\n", {},
                     [](const Options& o) {
                       // All four values are valid, yet none of them takes effect: the flags stay
                       // false, the offset range stays at 20 and the raw rate at 0. The two
                       // origins looked up must be missing as well, so nothing claims the file set
                       // them.
                       return !o.fast && !o.stats && o.offset_range_hz == 20.0 && o.raw_rate_hz == 0 && !o.origin.count("--fast") &&
                              !o.origin.count("--raw");
                     }},
        // The tape's look, as the operator wrote down what its keys set.
        SettingsCase{"tape_look_and_operating",
                     "tape-brightness = 2\ntape-contrast = -1\ntape-palette = \"grey\"\nid-interval = 15\n"
                     "cq-repeat = 30\n",
                     {},
                     [](const Options& o) {
                       // The palette is text in the file but a flag in Options: "grey" turns
                       // tape_grey on.
                       return o.tape_brightness == 2 && o.tape_contrast == -1 && o.tape_grey &&
                              o.id_interval_min == 15 && o.cq_repeat_s == 30;
                     }},
        SettingsCase{"other_commands_value_checked", "level = -6\noffset-range = 500\n", {}, nullptr,
                     "2: offset-range takes 0 to 300 Hz, not '500'"},
        SettingsCase{"other_commands_flag_checked", "fast = 1\n", {}, nullptr, "1: fast takes true or false, not '1'"},
        SettingsCase{"malformed", "level = -6\ndevice = USB Audio\n", {}, nullptr,
                     "2: device: text is written in double quotes (device = \"USB Audio\"); Error while parsing "
                     "value: could not determine value type"},
        SettingsCase{"unknown_key", "level = -6\n\ncolour = \"red\"\n", {}, nullptr, "3: unknown setting 'colour'"},
        SettingsCase{"no_command", "help = true\n", {}, nullptr, "1: unknown setting 'help'"},
        SettingsCase{"out_of_range", "latency = 5\n", {}, nullptr, "1: latency takes 20 to 1000 ms, not '5'"},
        SettingsCase{"flag_not_boolean", "no-chip = \"yes\"\n", {}, nullptr, "1: no-chip takes true or false, not 'yes'"},
        SettingsCase{"boolean_for_a_value", "level = true\n", {}, nullptr,
                     "1: level takes 0 down to -40 dB, not 'true'"},
        SettingsCase{"bad_call", "call = \"G4-ABC\"\n", {}, nullptr,
                     "1: call takes a call sign of letters, digits and '/', at most 9 characters (X stands for "
                     "none), not 'G4-ABC'"},
        SettingsCase{"section", "level = -6\n[audio]\nlevel = -3\n", {}, nullptr, "2: unknown setting 'audio'"},
        SettingsCase{"twice", "level = -6\nlevel = -3\n", {}, nullptr,
                     "2: level: Error while parsing key-value pair: cannot redefine existing integer 'level'"},
        // What an error line shows of the file: bytes outside printable ASCII
        // escaped (an escape sequence must not reach the terminal), a long
        // key or value cut.
        SettingsCase{"escape_in_a_key", "\"col\\u001b[2Jour\" = \"red\"\n", {}, nullptr,
                     "1: unknown setting 'col\\x1B[2Jour'"},
        SettingsCase{"escape_in_a_bare_key", "lev\x1b[31mel = 3\n", {}, nullptr,
                     "1: lev\\x1B[31mel: Error while parsing key-value pair: expected '=', saw '\\u001B'"},
        SettingsCase{"escape_in_bare_text", "device = US\x1b" "B Audio\n", {}, nullptr,
                     "1: device: text is written in double quotes (device = \"US\\x1B" "B Audio\"); Error while "
                     "parsing value: could not determine value type"},
        SettingsCase{"high_bytes_in_a_value", "no-chip = \"\xc3\xa9\"\n", {}, nullptr,
                     "1: no-chip takes true or false, not '\\xC3\\xA9'"},
        SettingsCase{"long_key", "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk = 1\n", {},
                     nullptr, "1: unknown setting 'kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk...'"},
        SettingsCase{"long_value", "latency = \"9999999999999999999999999999999999999999999999999999999\"\n", {},
                     nullptr, "1: latency takes 20 to 1000 ms, not '9999999999999999999999999999999999999999...'"},
        // No command line can give a NUL; nor can the file.
        SettingsCase{"nul_in_a_call", "call = \"G4\\u0000ABC\"\n", {}, nullptr,
                     "1: call holds a NUL character (\\u0000), which no setting takes: 'G4\\x00ABC'"},
        SettingsCase{"nul_in_a_macro", "macro-f1 = \"CQ\\u0000\"\n", {}, nullptr,
                     "1: macro-f1 holds a NUL character (\\u0000), which no setting takes: 'CQ\\x00'"}),
    [](const ::testing::TestParamInfo<SettingsCase>& row) { return row.param.name; });

// Sets an environment variable for the length of a scope and puts the earlier state back at its
// end, also when a failed ASSERT leaves the test early. The environment belongs to the whole
// process, so a value left behind would reach later tests.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv runs, because the pointer from getenv may no longer be
    // valid afterwards. had_ tells a variable that was set but empty from one that was not set.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    ::setenv(name, value.c_str(), 1);
  }
  // A variable that did not exist before is removed again, not left as an empty string. The casts
  // give both arms of the conditional the same type.
  ~ScopedEnv() { had_ ? (void)::setenv(name_, old_.c_str(), 1) : (void)::unsetenv(name_); }

 private:
  // Held as a pointer, not a copy, so the name must outlive the object; the string literals used
  // here do.
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(SettingsPlace, XdgConfigHomeFirstThenHome) {
  const auto dir = test_support::scratch_dir("settings-place");
  std::filesystem::create_directories(dir / "xdg" / "mthell");
  write_file(dir / "xdg" / "mthell" / "mthell.conf", "level = -12\n");
  {
    // The inner scope ends this setting before the next one begins, so the second half starts from
    // the original environment.
    ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "xdg").string());
    EXPECT_EQ(default_settings_path(), (dir / "xdg" / "mthell" / "mthell.conf").string());
    // Without --config, load_options has to find the file through the default path; the -12 it
    // yields shows that the file there was really read.
    const char* argv[] = {"mthell"};
    Options o;
    std::string error;
    ASSERT_TRUE(load_options(1, argv, o, error)) << error;
    EXPECT_EQ(o.level_db, -12.0);
  }
  // A relative XDG_CONFIG_HOME is passed over, so the path must come from HOME with .config added.
  ScopedEnv xdg("XDG_CONFIG_HOME", "relative/ignored");
  ScopedEnv home("HOME", (dir / "home").string());
  EXPECT_EQ(default_settings_path(), (dir / "home" / ".config" / "mthell" / "mthell.conf").string());
  // None there: the defaults, and no complaint.
  const char* argv[] = {"mthell"};
  Options o;
  std::string error;
  EXPECT_TRUE(load_options(1, argv, o, error)) << error;
  // 0 is the default level. Getting -12 here would mean the file under xdg was still being read.
  EXPECT_EQ(o.level_db, 0.0);
}

// A missing file is accepted at the default place but not when the user named it. The message has
// no line number, as there was no file to count lines in.
TEST(SettingsPlace, NamedFileMustExist) {
  const char* argv[] = {"mthell", "--config", "/nonexistent/mthell.conf"};
  Options o;
  std::string error;
  EXPECT_FALSE(load_options(3, argv, o, error));
  EXPECT_EQ(error, "/nonexistent/mthell.conf: no such settings file");
}

struct PlaceCase {
  const char* name;
  // A function rather than a ready string, so that pipes, links and child processes come into
  // being when the row runs, inside its own scratch directory, and not when the table is
  // registered.
  std::function<std::string(const std::filesystem::path& dir)> make;  // the --config argument
  const char* error;  // after the argument and ": "; nullptr: read, level -6 in force
};
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class SettingsPlaces : public ::testing::TestWithParam<PlaceCase> {};

// What --config may name: a file or a pipe is read to its end; a directory,
// a device (or a link to one) or a file too large to be settings is refused
// with one line, as a missing file is, never read as an empty file.
TEST_P(SettingsPlaces, FileOrPipeIsReadAnythingElseRefused) {
  const PlaceCase& c = GetParam();
  const auto dir = test_support::scratch_dir(std::string("settings-places-") + c.name);
  // Kept in a named variable because argv points into it until load_options returns.
  const std::string arg = c.make(dir);
  const char* argv[] = {"mthell", "--config", arg.c_str()};
  Options o;
  std::string error;
  const bool ok = load_options(3, argv, o, error);
  if (c.error) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, arg + ": " + c.error);
  } else {
    ASSERT_TRUE(ok) << error;
    // The default level is 0, so -6 proves that the content arrived and the source was not taken
    // for an empty file.
    EXPECT_EQ(o.level_db, -6.0);
  }
}

// A pipe that a writer fills, as `--config <(...)` gives it.
std::string pipe_holding(const std::string& text) {
  int fds[2];
  // A path that does not exist makes the row fail on its expected result instead of going on with
  // descriptors that were never opened.
  if (::pipe(fds) != 0) return "/nonexistent";
  // The text is written by a child process because a pipe holds a limited amount: 3 MiB written
  // from the test itself would block before load_options had a chance to read.
  if (::fork() == 0) {
    ::close(fds[0]);
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent has closed its write end by now, otherwise the reader would never see the end of
  // the input. The read end stays open on purpose, since the /dev/fd path refers to that
  // descriptor in this process.
  return "/dev/fd/" + std::to_string(fds[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Places, SettingsPlaces,
    ::testing::Values(
        PlaceCase{"file",
                  [](const std::filesystem::path& d) {
                    write_file(d / "a.conf", "level = -6\n");
                    return (d / "a.conf").string();
                  },
                  nullptr},
        PlaceCase{"pipe", [](const std::filesystem::path&) { return pipe_holding("level = -6\n"); }, nullptr},
        PlaceCase{"named_fifo",
                  [](const std::filesystem::path& d) {
                    const auto fifo = d / "fifo.conf";
                    ::mkfifo(fifo.c_str(), 0600);
                    // Opening a FIFO for writing waits until someone opens it for reading, and the
                    // other way round. The writer therefore has to be a separate process, while
                    // the test goes on to load_options as the reader.
                    if (::fork() == 0) {
                      const int fd = ::open(fifo.c_str(), O_WRONLY);
                      (void)!::write(fd, "level = -6\n", 11);
                      ::_exit(0);
                    }
                    return fifo.string();
                  },
                  nullptr},
        PlaceCase{"directory", [](const std::filesystem::path& d) { return d.string(); },
                  "is a directory, not a settings file"},
        PlaceCase{"link_to_dev_zero",
                  [](const std::filesystem::path& d) {
                    // The link's own name looks like an ordinary settings file, so the check has
                    // to follow it to the device. Reading /dev/zero to its end would never finish.
                    std::filesystem::create_symlink("/dev/zero", d / "zero.conf");
                    return (d / "zero.conf").string();
                  },
                  "is a device, not a settings file"},
        PlaceCase{"pipe_without_end",
                  [](const std::filesystem::path&) { return pipe_holding(std::string(3 << 20, '#')); },
                  "larger than 1 MiB, not a settings file"}),
    [](const ::testing::TestParamInfo<PlaceCase>& case_info) { return std::string(case_info.param.name); });

// A faulty file stops the program before anything starts: no recording, no
// screen, exit status 2, one line.
TEST(SettingsProgram, FaultyFileStartsNothing) {
  const auto dir = test_support::scratch_dir("settings-program");
  write_file(dir / "bad.conf", "wav = \"out.wav\"\nlevle = -6\n");
  const std::string keys = "A";
  const auto r = test_support::run_mthell(dir, {"--config", "bad.conf", "--no-device"}, &keys);
  EXPECT_EQ(r.status, 2);
  // The file appears under the name given on the command line, not as a full path, and the program
  // adds its own name in front and the hint behind.
  EXPECT_EQ(r.err, "mthell: bad.conf:2: unknown setting 'levle' (try 'mthell --help')\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
  EXPECT_TRUE(r.screens.empty());
}

TEST(SettingsProgram, ShowConfigSaysWhereEachCameFrom) {
  const auto dir = test_support::scratch_dir("settings-show");
  write_file(dir / "s.conf", "level = -6\ncall = \"G4ABC\"\nmacro-f1 = \"TU <CALL> 73\"\n");
  const auto r = test_support::run_mthell(dir, {"--config", "s.conf", "--latency", "150", "--show-config"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Finds an output line by how it starts. The newline put before the text ties the match to a
  // line start, and at + 1 steps over it again: in "\nrate = 48000\n" the match is at 0 and the
  // next newline at 13, so 13 - 0 - 1 = 12 characters are returned. A line that is not there gives
  // an empty string, which fails the comparison.
  auto line = [&](const std::string& start) {
    const size_t at = r.out.find("\n" + start);
    return at == std::string::npos ? std::string() : r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
  };
  // Compared whole, padding included, so a change to the column of the origins shows up here. The
  // three kinds of origin are a file with its line, the command line and the default.
  EXPECT_EQ(line("level ="), "level = -6                                # s.conf:1");
  EXPECT_EQ(line("latency ="), "latency = 150                             # command line");
  EXPECT_EQ(line("rate ="), "rate = 48000                              # default");
  EXPECT_EQ(line("macro-f1 ="), "macro-f1 = \"TU <CALL> 73\"                 # s.conf:3");
  // The call's line carries an extra remark, as the file's call sign gives way to CALLSIGN.TXT;
  // just that part is looked for.
  EXPECT_NE(line("call =").find("# s.conf:2 (used when there is no CALLSIGN.TXT)"), std::string::npos);
}

// The tape's look and the operating aids, printed as the settings file
// writes them, to copy.
TEST(SettingsProgram, ShowConfigGivesTheTapesLookToCopy) {
  const auto dir = test_support::scratch_dir("settings-look");
  write_file(dir / "s.conf", "tape-contrast = 3\n");
  // Mixes the sources: contrast from the file, brightness and palette from the command line, the
  // other two from the defaults. It also shows that "-2" after its option is taken as a value and
  // not as another option.
  const auto r = test_support::run_mthell(
      dir, {"--config", "s.conf", "--tape-brightness", "-2", "--tape-palette", "grey", "--show-config"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The newline in front ties each text to the start of a line, and the space behind ends the
  // number, so 10 cannot be satisfied by 100.
  for (const char* want : {"\ntape-brightness = -2 ", "\ntape-contrast = 3 ", "\ntape-palette = \"grey\" ",
                           "\nid-interval = 10 ", "\ncq-repeat = 0 "})
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
}

}  // namespace
