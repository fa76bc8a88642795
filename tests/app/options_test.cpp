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

bool parse(std::vector<const char*> args, Options& o, std::string& error) {
  args.insert(args.begin(), "mthell");
  return parse_options(static_cast<int>(args.size()), args.data(), o, error);
}

struct GoodCase {
  const char* name;
  std::vector<const char*> args;
  std::function<bool(const Options&)> holds;
};
void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }

class OptionsAccepted : public ::testing::TestWithParam<GoodCase> {};

TEST_P(OptionsAccepted, SetWhatTheySay) {
  Options o;
  std::string error;
  ASSERT_TRUE(parse(GetParam().args, o, error)) << error;
  EXPECT_TRUE(GetParam().holds(o));
}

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
        GoodCase{
            "help_stops_parsing", {"--help", "--bogus"}, [](const Options& o) { return o.command == Command::kHelp; }},
        GoodCase{
            "option_listing", {"--help-options"}, [](const Options& o) { return o.command == Command::kHelpOptions; }}),
    [](const ::testing::TestParamInfo<GoodCase>& row) { return row.param.name; });

struct BadCase {
  const char* name;
  std::vector<const char*> args;
  const char* says;  // the whole message
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class OptionsRefused : public ::testing::TestWithParam<BadCase> {};

TEST_P(OptionsRefused, WithTheirMessage) {
  Options o;
  std::string error;
  EXPECT_FALSE(parse(GetParam().args, o, error));
  EXPECT_EQ(error, GetParam().says);
}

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
        BadCase{"send_option_in_console", {"--speed", "2"}, "unknown option '--speed'"},
        BadCase{"console_option_in_send", {"send", "--keys", "k.txt"}, "unknown option '--keys'"},
        BadCase{"value_missing", {"--latency"}, "--latency needs a value"},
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
  const OptionRow* latency = find_option("--latency", Command::kConsole);
  ASSERT_NE(latency, nullptr);
  for (const int ms : {static_cast<int>(latency->lo), static_cast<int>(latency->hi)}) {
    audio::DeviceSink sink;
    std::string error;
    // No such card: the open fails, but not for the latency.
    EXPECT_FALSE(sink.open("no card has this name 7f3a", ms, error));
    EXPECT_EQ(error.find("latency"), std::string::npos) << ms << " ms: " << error;
  }
  audio::DeviceSink sink;
  std::string error;
  EXPECT_FALSE(sink.open("", static_cast<int>(latency->lo) - 1, error));
  EXPECT_NE(error.find("latency"), std::string::npos) << error;
}

// Every option of the table is in --help with its argument, each option's
// lines fit an 80-column terminal; the listing has one line of six fields for
// each.
TEST(Options, HelpAndListingShowTheWholeTable) {
  const std::string help = help_text();
  for (const OptionRow& s : option_table()) {
    if (s.section == OptionSection::kGeneral) continue;
    EXPECT_NE(help.find("  " + s.name + (s.arg.empty() ? "" : " " + s.arg) + "  "), std::string::npos) << s.name;
  }
  std::istringstream lines(help);
  bool in_options = false;
  size_t option_lines = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) in_options = false;
    for (const OptionSection s :
         {OptionSection::kAudio, OptionSection::kKeying, OptionSection::kConsole, OptionSection::kSend})
      if (line == section_heading(s)) in_options = true;
    if (in_options) {
      ++option_lines;
      EXPECT_LE(line.size(), 80u) << line;
    }
  }
  EXPECT_GT(option_lines, option_table().size()) << "every option's lines were looked at";

  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  print_option_table(f);
  std::rewind(f);
  std::string listing;
  for (int c; (c = std::fgetc(f)) != EOF;) listing += static_cast<char>(c);
  std::fclose(f);
  std::istringstream rows(listing);
  size_t n = 0;
  for (std::string row; std::getline(rows, row); ++n) {
    ASSERT_LT(n, option_table().size());
    EXPECT_EQ(row.rfind(option_table()[n].name + "\t", 0), 0u) << row;
    EXPECT_EQ(std::count(row.begin(), row.end(), '\t'), 5) << row;
  }
  EXPECT_EQ(n, option_table().size());
  EXPECT_NE(listing.find("--ptt\t\tMETHOD\tkeying\tnone|vox|hamlib|rts|dtr|cm108|gpio\t"), std::string::npos);
  EXPECT_NE(listing.find("--latency\t\tMS\taudio\t20..1000\t"), std::string::npos);
}

}  // namespace
