// The command line as a whole: the GNU forms (a value joined with '=', "--"
// ending the options, negative numbers as values), the ranges of the numeric
// options at their edges, and the help and the option listing drawn from the
// one table.
#include "app/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/option_table.h"
#include "platform/audio/device_sink.h"

namespace {

// Puts the program name in front, as a real argv has it, so a case lists only what follows on the
// command line. The vector is taken by value, so the insertion leaves the case's own list as it
// was. The array has no closing null pointer, so the count alone bounds it.
bool parse(std::vector<const char*> args, Options& o, std::string& error) {
  args.insert(args.begin(), "mthell");
  return parse_options(static_cast<int>(args.size()), args.data(), o, error);
}

// One command line that must be accepted. The name becomes the end of the test's name, so it has
// to be unique in the table and made of letters, digits and underscores only.
struct GoodCase {
  const char* name;
  std::vector<const char*> args;
  // Looks at just the fields the case is about; a field it leaves out may hold anything without
  // failing the test.
  std::function<bool(const Options&)> holds;
};
// GoogleTest finds this overload by the argument's type and prints the case's name with it.
// Without it, a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }

class OptionsAccepted : public ::testing::TestWithParam<GoodCase> {};

TEST_P(OptionsAccepted, SetWhatTheySay) {
  // Fresh for each case, so an option that was not given still has its default. The cases with an
  // empty argument list check the defaults this way.
  Options o;
  std::string error;
  // Stops here when the line is refused, since the predicate would otherwise judge options that
  // were only partly filled in.
  ASSERT_TRUE(parse(GetParam().args, o, error)) << error;
  EXPECT_TRUE(GetParam().holds(o));
}

// The values sit on the edges of the ranges or show one rule of the syntax. A joined value begins
// after the first '=', so --wav=a=b.wav names the file a=b.wav. Texts for send are joined with one
// space, so "", "A" and "" give " A ". An empty text alone does not tell whether one was given:
// text_given does, and a lone "-" leaves it false while a "-" among other texts is sent as text.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionsAccepted,
    ::testing::Values(
        GoodCase{"level_negative_apart", {"--level", "-6"}, [](const Options& o) { return o.level_db == -6.0; }},
        GoodCase{"level_negative_joined", {"--level=-6"}, [](const Options& o) { return o.level_db == -6.0; }},
        GoodCase{"level_floor", {"--level=-40"}, [](const Options& o) { return o.level_db == -40.0; }},
        GoodCase{"speed_joined",
                 {"send", "--speed=2", "CQ"},
                 [](const Options& o) { return o.speed == 2 && o.text == "CQ"; }},
        GoodCase{"text_joined", {"--wav=a=b.wav"}, [](const Options& o) { return o.wav_path == "a=b.wav"; }},
        GoodCase{"choice_joined",
                 {"--ptt=hamlib", "--rig=3073"},
                 [](const Options& o) { return o.ptt.method == ptt::PttMethod::kHamlib && o.ptt.rig_model == 3073; }},
        GoodCase{"latency_lowest", {"--latency", "20"}, [](const Options& o) { return o.latency_ms == 20; }},
        GoodCase{"latency_highest", {"--latency=1000"}, [](const Options& o) { return o.latency_ms == 1000; }},
        GoodCase{"value_that_looks_like_an_option",
                 {"--wav", "--lsb"},
                 [](const Options& o) { return o.wav_path == "--lsb"; }},
        GoodCase{"dashes_end_the_options",
                 {"send", "--", "-HELLO"},
                 [](const Options& o) { return o.command == Command::kSend && o.text == "-HELLO" && o.text_given; }},
        GoodCase{"option_after_dashes_is_text",
                 {"send", "--lsb", "--", "--big"},
                 [](const Options& o) { return o.lsb && !o.big && o.text == "--big"; }},
        GoodCase{"help_after_dashes_is_text",
                 {"send", "--", "--help"},
                 [](const Options& o) { return o.command == Command::kSend && o.text == "--help"; }},
        GoodCase{
            "render_vgm_after_dashes",
            {"render-vgm", "--rate=49716", "--", "-in.vgm", "out.wav"},
            [](const Options& o) { return o.vgm_in == "-in.vgm" && o.vgm_out == "out.wav" && o.wav_rate_hz == 49716; }},
        GoodCase{"send_joins_its_texts",
                 {"send", "CQ", "CQ", "--speed", "2", "DE", "G4ABC"},
                 [](const Options& o) { return o.text == "CQ CQ DE G4ABC" && o.text_given && o.speed == 2; }},
        GoodCase{"send_joins_texts_after_dashes",
                 {"send", "--", "CQ", "-x", "-"},
                 [](const Options& o) { return o.text == "CQ -x -" && o.text_given; }},
        GoodCase{"send_joins_empty_texts", {"send", "", "A", ""}, [](const Options& o) { return o.text == " A "; }},
        GoodCase{"send_dash_alone_is_standard_input",
                 {"send", "-"},
                 [](const Options& o) { return o.text.empty() && !o.text_given; }},
        GoodCase{"send_without_text_is_standard_input",
                 {"send", "--lsb"},
                 [](const Options& o) { return o.text.empty() && !o.text_given; }},
        GoodCase{"console_dashes_alone", {"--"}, [](const Options& o) { return o.command == Command::kConsole; }},
        GoodCase{"help_stops_parsing", {"--help", "--bogus"}, [](const Options& o) { return o.action == Action::kHelp; }},
        GoodCase{"command_help",
                 {"monitor", "--fast", "-h", "--bogus"},
                 [](const Options& o) { return o.action == Action::kHelp && o.command == Command::kMonitor; }},
        GoodCase{"option_listing", {"--help-options"}, [](const Options& o) { return o.action == Action::kHelpOptions; }},
        GoodCase{"console_start_setting",
                 {"--speed", "3", "--lsb", "--big"},
                 [](const Options& o) { return o.command == Command::kConsole && o.speed == 3 && o.lsb && o.big; }},
        GoodCase{"console_default_setting", {}, [](const Options& o) { return o.speed == 1 && !o.lsb && !o.big; }},
        GoodCase{"decode_joined_and_dashes",
                 {"decode", "--speed=2", "--offset-range=50.5", "--", "-"},
                 [](const Options& o) {
                   // speed_given is checked besides speed because a speed value alone does not
                   // show whether the user chose it; the next case, without --speed, expects it to
                   // be false. The 50.5 shows that the offset range takes fractions, and it
                   // compares exactly because it has an exact binary form.
                   return o.command == Command::kDecode && o.speed == 2 && o.speed_given &&
                          o.offset_range_hz == 50.5 && o.input_path == "-";
                 }},
        GoodCase{"decode_without_speed_searches",
                 {"decode", "--auto", "--raw=8000", "x.raw"},
                 [](const Options& o) { return !o.speed_given && o.auto_given && o.raw_rate_hz == 8000; }},
        GoodCase{"decode_tone_base",
                 {"decode", "--tone-base=1500", "x.wav"},
                 [](const Options& o) { return o.tone_base_hz == 1500 && o.input_path == "x.wav"; }},
        GoodCase{"monitor_file_after_dashes",
                 {"monitor", "--fast", "--speed=4", "--big", "--", "-x.wav"},
                 [](const Options& o) {
                   // For monitor, --speed and --big land in rx_speed and rx_big, not in the speed
                   // and big fields that the console cases read. Code that handles monitor has to
                   // read the rx_ fields.
                   return o.command == Command::kMonitor && o.fast && o.rx_speed == 4 && o.rx_speed_given && o.rx_big &&
                          o.input_path == "-x.wav";
                 }},
        GoodCase{"monitor_device", {"monitor", "--rx-device=USB Audio In"},
                 [](const Options& o) { return o.rx_device == "USB Audio In" && o.input_path.empty(); }},
        GoodCase{"operating_defaults", {},
                 [](const Options& o) {
                   // No arguments at all: identification stands at 10 minutes, the CQ repeat at 0,
                   // and both tape steps at 0, the middle of their range of -5 to 5.
                   return o.id_interval_min == 10 && o.cq_repeat_s == 0 && o.tape_brightness == 0 &&
                          o.tape_contrast == 0 && !o.tape_grey;
                 }},
        GoodCase{"operating_aids",
                 {"--id-interval", "7.5", "--cq-repeat=45", "--tape-brightness", "-2", "--tape-contrast=5",
                  "--tape-palette", "grey"},
                 [](const Options& o) {
                   // The interval takes a fraction, 7.5, where --cq-repeat refuses one (2.5 in the
                   // refused cases). The "-2" standing apart is read as the value of
                   // --tape-brightness, not as an option, and 5 is the highest step.
                   return o.id_interval_min == 7.5 && o.cq_repeat_s == 45 && o.tape_brightness == -2 &&
                          o.tape_contrast == 5 && o.tape_grey;
                 }},
        GoodCase{"monitor_tape_look", {"monitor", "--tape-palette=colour", "--tape-brightness=1", "x.wav"},
                 [](const Options& o) { return !o.tape_grey && o.tape_brightness == 1; }}),
    [](const ::testing::TestParamInfo<GoodCase>& row) { return row.param.name; });

// One command line that must be refused; the name follows the same rules as in GoodCase.
struct BadCase {
  const char* name;
  std::vector<const char*> args;
  // Compared for equality, so a change of wording in the program must be made here too. The text
  // is the bare error, without the "mthell: " in front or the hint at --help behind that a user
  // sees on stderr.
  const char* says;  // the whole message
};
// Serves the same purpose as the overload for GoodCase: a failure shows the case's name.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class OptionsRefused : public ::testing::TestWithParam<BadCase> {};

TEST_P(OptionsRefused, WithTheirMessage) {
  Options o;
  std::string error;
  // Goes on when a line is wrongly accepted, so the comparison that follows also shows what the
  // error held. The options left behind by a refused line are not looked at.
  EXPECT_FALSE(parse(GetParam().args, o, error));
  EXPECT_EQ(error, GetParam().says);
}

// Numeric cases lie just outside the edges accepted above: 19 and 1001 for a latency of 20 to
// 1000, -40.5 for a floor of -40. A "-6" is a value right after --level but an unknown option
// where send expects a text. Whole-number options refuse "2.0" as well. monitor_device_and_file
// gives an empty device name on purpose: that --rx-device was given is what conflicts with the
// file, not what it holds.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionsRefused,
    ::testing::Values(
        BadCase{"latency_below_the_sound_card", {"--latency", "19"}, "--latency takes 20 to 1000 ms, not '19'"},
        BadCase{"latency_joined_below", {"--latency=10"}, "--latency takes 20 to 1000 ms, not '10'"},
        BadCase{"latency_above", {"--latency", "1001"}, "--latency takes 20 to 1000 ms, not '1001'"},
        BadCase{"level_above_zero", {"--level=1"}, "--level takes 0 down to -40 dB, not '1'"},
        BadCase{"level_below_floor", {"--level", "-40.5"}, "--level takes 0 down to -40 dB, not '-40.5'"},
        BadCase{"level_empty_joined", {"--level="}, "--level takes 0 down to -40 dB, not ''"},
        BadCase{"rate_too_low", {"--rate=7999"}, "--rate takes a sample rate from 8000 to 192000 Hz, not '7999'"},
        BadCase{"rate_not_a_number", {"--rate", "48k"}, "--rate takes a sample rate from 8000 to 192000 Hz, not '48k'"},
        BadCase{"speed_joined_too_high", {"send", "--speed=5"}, "--speed takes a speed setting from 1 to 4, not '5'"},
        BadCase{"speed_zero", {"send", "--speed", "0"}, "--speed takes a speed setting from 1 to 4, not '0'"},
        BadCase{"flag_with_value", {"--no-device=yes"}, "--no-device takes no value"},
        BadCase{"unknown_joined", {"--bogus=1"}, "unknown option '--bogus'"},
        BadCase{"unknown", {"--bogus"}, "unknown option '--bogus'"},
        BadCase{"negative_number_as_text", {"send", "-6"}, "unknown option '-6'"},
        // An option of another command is named as such.
        BadCase{"monitor_option_in_console", {"--fast"}, "the console does not take --fast"},
        BadCase{"console_option_in_send", {"send", "--keys", "k.txt"}, "send does not take --keys"},
        BadCase{"keying_in_monitor", {"monitor", "--ptt", "hamlib"}, "monitor does not take --ptt"},
        BadCase{"macro_in_monitor", {"monitor", "--macro-f1=CQ"}, "monitor does not take --macro-f1"},
        BadCase{"device_in_render_vgm", {"render-vgm", "--device", "x", "a.vgm", "b.wav"},
                "render-vgm does not take --device"},
        BadCase{"decode_unknown", {"decode", "--loud", "x.wav"}, "unknown option '--loud'"},
        // One message for a value out of range, whichever command.
        BadCase{"speed_console", {"--speed", "5"}, "--speed takes a speed setting from 1 to 4, not '5'"},
        BadCase{"speed_monitor", {"monitor", "--speed", "5"}, "--speed takes a speed setting from 1 to 4, not '5'"},
        BadCase{"speed_decode", {"decode", "--speed=5", "x.wav"}, "--speed takes a speed setting from 1 to 4, not '5'"},
        BadCase{"speed_decode_not_whole", {"decode", "--speed", "2.0", "x.wav"},
                "--speed takes a speed setting from 1 to 4, not '2.0'"},
        BadCase{"offset_range_above", {"decode", "--offset-range", "300.5", "x.wav"},
                "--offset-range takes 0 to 300 Hz, not '300.5'"},
        BadCase{"raw_rate_too_low", {"decode", "--raw", "999", "-"},
                "--raw takes a sample rate from 1000 to 768000 Hz, not '999'"},
        BadCase{"decode_tone_base", {"decode", "--tone-base", "100", "x.wav"}, "--tone-base takes 300 to 2040 Hz, not '100'"},
        BadCase{"decode_flag_with_value", {"decode", "--stats=1", "x.wav"}, "--stats takes no value"},
        BadCase{"decode_value_missing", {"decode", "--speed"}, "--speed needs a value"},
        BadCase{"decode_speed_and_auto", {"decode", "--speed", "2", "--auto", "x.wav"},
                "--speed and --auto exclude each other"},
        BadCase{"decode_lsb_without_speed", {"decode", "--lsb", "x.wav"},
                "--lsb and --big go with --speed; --auto finds the sideband and Big Text Mode itself"},
        BadCase{"decode_needs_a_recording", {"decode", "--stats"},
                "decode needs a recording to read (a file, or - for standard input)"},
        BadCase{"decode_two_recordings", {"decode", "a.wav", "b.wav"}, "unexpected argument 'b.wav'"},
        BadCase{"monitor_two_files", {"monitor", "a.wav", "--", "b.wav"}, "unexpected argument 'b.wav'"},
        BadCase{"monitor_device_and_file", {"monitor", "--rx-device", "", "a.wav"},
                "monitor takes --rx-device NAME or a FILE, not both"},
        BadCase{"value_missing", {"--latency"}, "--latency needs a value"},
        BadCase{"id_interval_above", {"--id-interval", "121"}, "--id-interval takes 0 to 120 min, not '121'"},
        BadCase{"cq_repeat_not_whole", {"--cq-repeat", "2.5"}, "--cq-repeat takes 0 to 3600 s, not '2.5'"},
        BadCase{"cq_repeat_in_send", {"send", "--cq-repeat", "30"}, "send does not take --cq-repeat"},
        BadCase{"tape_brightness_above", {"--tape-brightness", "6"},
                "--tape-brightness takes a step from -5 to 5, not '6'"},
        BadCase{"tape_palette_unknown", {"monitor", "--tape-palette", "green"},
                "--tape-palette takes colour or grey, not 'green'"},
        BadCase{"console_takes_no_text", {"--", "CQ"}, "unexpected argument 'CQ'"},
        BadCase{"render_vgm_three_files", {"render-vgm", "a.vgm", "b.wav", "c"}, "unexpected argument 'c'"},
        BadCase{"render_vgm_one_file", {"render-vgm", "--", "in.vgm"}, "render-vgm needs IN.vgm and OUT.wav"},
        // An empty file name would read as the option not given: no file, silently.
        BadCase{"wav_empty_name", {"--wav", ""}, "--wav needs a file name, not ''"},
        BadCase{"capture_empty_joined", {"send", "--capture="}, "--capture needs a file name, not ''"},
        BadCase{"screen_empty_name", {"--screen", ""}, "--screen needs a file name, not ''"},
        // Without keying there is nothing to log: the file would stay unmade.
        BadCase{"ptt_log_without_keying", {"send", "--ptt-log", "ptt.log"},
                "--ptt-log needs a keying method (--ptt hamlib, rts, dtr, cm108 or gpio)"}),
    [](const ::testing::TestParamInfo<BadCase>& row) { return row.param.name; });

// The option's range is the sound card's: every latency the command line
// takes, the device sink takes too, and one below is refused by both.
TEST(Options, LatencyRangeIsTheSoundCards) {
  // The limits come from the table row, so this test follows the table if the range is changed
  // there and fails if the device sink does not follow too.
  const OptionRow* latency = find_option("--latency", Command::kConsole);
  ASSERT_NE(latency, nullptr);
  // Only the two ends are tried, 20 and 1000 at present; the values between them are taken to
  // behave alike.
  for (const int ms : {static_cast<int>(latency->lo), static_cast<int>(latency->hi)}) {
    // A new sink for each latency, so that one failed open cannot influence the next.
    audio::DeviceSink sink;
    std::string error;
    // No such card: the open fails, but not for the latency.
    EXPECT_FALSE(sink.open("no card has this name 7f3a", ms, error));
    // This rests on the sink using the word "latency" when it refuses one. The last expectation of
    // the test checks that it does; without it, a reworded message would let this loop pass for
    // any value.
    EXPECT_EQ(error.find("latency"), std::string::npos) << ms << " ms: " << error;
  }
  audio::DeviceSink sink;
  std::string error;
  // One below the lowest, so 19. The error has to name the latency whether or not the machine has
  // a sound card, so the sink may not report a missing device in its place.
  EXPECT_FALSE(sink.open("", static_cast<int>(latency->lo) - 1, error));
  EXPECT_NE(error.find("latency"), std::string::npos) << error;
}

// The order matters: the listing test joins the command names in this order and compares the
// result with the printed field. A new command has to be added here, or the loops over this array
// pass it by.
constexpr Command kEveryCommand[] = {Command::kConsole, Command::kSend, Command::kRenderVgm, Command::kMonitor,
                                     Command::kDecode};

// How a row stands in a command's --help: "  --name ARG  ".
std::string help_row(const OptionRow& s) {
  // With an alias the row reads "  -h, --help  ", with an argument "  --latency MS  ". The two
  // closing spaces keep a flag from being found in a longer name that begins with it.
  return "  " + (s.alias.empty() ? "" : s.alias + ", ") + s.name + (s.arg.empty() ? "" : " " + s.arg) + "  ";
}

// Each command's --help lists every row it takes, with its argument and its
// help line, and none of another command's; the option lines fit an 80-column
// terminal.
TEST(Options, EachCommandsHelpShowsItsRows) {
  for (const Command command : kEveryCommand) {
    const std::string help = help_text(command);
    for (const OptionRow& s : option_table()) {
      // Looked up for every row, also those the command does not take, because both outcomes are
      // checked below.
      const size_t at = help.find(help_row(s));
      // A help text may run over several lines, and only the first stands beside the option.
      // Without a newline, find gives npos and substr takes the whole text.
      const std::string first_help_line = s.help.substr(0, s.help.find('\n'));
      if (takes_option(s, command)) {
        // Has to stop the test on a missing row, because the next check searches from this
        // position.
        ASSERT_NE(at, std::string::npos) << command_name(command) << ": " << s.name;
        // The right side is where a text of this length must start to end exactly at the line's
        // end. If the line ends at position 60 and the help is 30 long, that is 30. So the help
        // must stand on the row's own line, with nothing after it; a match further down gives
        // another position and fails.
        EXPECT_EQ(help.find(first_help_line, at), help.find('\n', at) - first_help_line.size())
            << command_name(command) << ": " << s.name;
      } else if (!find_option(s.name, command)) {
        // Reached only when no row of this name belongs to the command. Two rows may share a name
        // for different commands and look the same in the help, so finding such a row's text would
        // prove nothing.
        EXPECT_EQ(at, std::string::npos) << command_name(command) << " shows " << s.name;
      }
    }
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("  -")) {
        // Only lines that start an option are measured, not headings or continued help. A line of
        // exactly 80 passes.
        EXPECT_LE(line.size(), 80u) << command_name(command) << ": " << line;
      }
  }
}

// A name stands for one row in each command: a second row of the same name
// for the same command would never be reached.
TEST(Options, EachNameIsOneRowPerCommand) {
  // The search goes by name and command together, so the same name may stand in several rows as
  // long as no command takes two of them.
  for (const Command command : kEveryCommand) {
    for (const OptionRow& s : option_table()) {
      if (!takes_option(s, command)) continue;
      // Compares addresses, not contents, so the second of two equal rows would fail here. This
      // needs option_table() to hand out the same table on each call, the one find_option
      // searches.
      EXPECT_EQ(find_option(s.name, command), &s) << command_name(command) << ": " << s.name;
      if (!s.alias.empty()) {
        // An alias must lead to the very row that its long name leads to, and so may not be used
        // twice within a command.
        EXPECT_EQ(find_option(s.alias, command), &s) << command_name(command) << ": " << s.alias;
      }
    }
  }
  for (const OptionRow& s : option_table()) {
    // commands is a set of bits. A row with none of them set would be skipped by the loop above
    // and so pass unnoticed.
    EXPECT_NE(s.commands & kForEvery, 0u) << s.name << " is taken by no command";
    EXPECT_TRUE(s.name.starts_with("--")) << s.name;
  }
}

// The listing: one line of seven fields per row, in the table's order, with
// the commands that take it.
TEST(Options, ListingIsTheTable) {
  // The listing is printed to a C stream, so it is caught in a temporary file, which goes away
  // when it is closed.
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  print_option_table(f);
  // Needed not just to read from the start: C demands a repositioning between writing to a stream
  // and reading from it.
  std::rewind(f);
  std::string listing;
  // c is an int so that EOF stays distinct from every byte value.
  for (int c; (c = std::fgetc(f)) != EOF;) listing += static_cast<char>(c);
  std::fclose(f);
  std::istringstream rows(listing);
  size_t n = 0;
  // n is both the row's index in the table and, after the loop, the number of lines read.
  for (std::string row; std::getline(rows, row); ++n) {
    // Guards the index below, and fails if the listing has more lines than the table has rows.
    ASSERT_LT(n, option_table().size());
    const OptionRow& s = option_table()[n];
    std::vector<std::string> fields;
    std::istringstream in(row);
    // Splitting this way keeps empty fields in the middle, such as a missing alias, but drops one
    // after the last tab. A row without its help text would therefore count six fields and fail
    // the check for seven.
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    ASSERT_EQ(fields.size(), 7u) << row;
    EXPECT_EQ(fields[0], s.name);
    std::string commands;
    for (const Command c : kEveryCommand)
      if (takes_option(s, c)) commands += (commands.empty() ? "" : ",") + std::string(command_name(c));
    // The fifth field, names joined by commas without spaces, for example "console,send".
    EXPECT_EQ(fields[4], commands) << row;
  }
  // The other half of the count: a listing that ends too early fails here.
  EXPECT_EQ(n, option_table().size());
  // Sample rows spelled out, so that the layout is pinned by text and not only by the table's own
  // contents. The fields are name, alias, argument, group, commands, accepted values and help;
  // here the alias is empty and the values are a choice, parted by bars.
  EXPECT_NE(listing.find("--ptt\t\tMETHOD\tkeying\tconsole,send\tnone|vox|hamlib|rts|dtr|cm108|gpio\t"),
            std::string::npos);
  // A numeric option gives its range as lowest..highest, in whole numbers here.
  EXPECT_NE(listing.find("--latency\t\tMS\taudio\tconsole,send\t20..1000\t"), std::string::npos);
  // A flag has neither argument nor accepted values, which leaves those fields empty but keeps
  // their tabs.
  EXPECT_NE(listing.find("--fast\t\t\treceive\tmonitor\t\t"), std::string::npos);
  EXPECT_NE(listing.find("--help\t-h\t\tgeneral\tconsole,send,render-vgm,monitor,decode\t\t"), std::string::npos);
}

}  // namespace

namespace {

// What a run says at its end of the look its keys left: the settings file's
// lines for the console, the options for monitor, nothing when unchanged.
TEST(Options, TheTapesLookToKeep) {
  // No command is set, so the default, the console, applies. The options hold the look the run
  // began with: brightness 0 and contrast 1.
  Options console;
  console.tape_contrast = 1;
  // The look is given as brightness, then contrast. Both differ from the start (0 to 2, 1 to -1),
  // so both are named.
  EXPECT_EQ(tape_look_to_keep({2, -1}, console),
            "the tape's look of this run, for the settings file: tape-brightness = 2, tape-contrast = -1");
  // Brightness 0 and contrast 1 are what the run began with. The palette is grey this time, and
  // that alone calls for no message.
  EXPECT_EQ(tape_look_to_keep({0, 1, receive::TapePalette::kGrey}, console), "");
  Options monitor;
  monitor.command = Command::kMonitor;
  // Only the contrast moved, from 0 to -3, so the brightness is left out. The value is written
  // apart from its option, a form the parser takes for negative numbers too.
  EXPECT_EQ(tape_look_to_keep({0, -3}, monitor), "the tape's look of this run, to give again: --tape-contrast -3");
}

}  // namespace
