// The keying options on the command line: what each sets, the combinations
// that make no sense, and their lines in the help text.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/option_table.h"
#include "app/options.h"

namespace {

// Feeds argument lists to parse_options through one helper, then checks either the fields left in
// Options or the text left in error. Accepted lists are checked field by field, including values
// at the ends of their ranges. Refused lists sit in a table that a parameterized test walks, many
// of them one step past those same ends. One test goes around the parser and applies rows of the
// option table directly, so that it follows the table's own list of methods. The last test reads
// the help text for the option names and for its line width.
bool parse(std::vector<const char*> args, Options& o, std::string& error) {
  args.insert(args.begin(), "mthell");
  return parse_options(static_cast<int>(args.size()), args.data(), o, error);
}

TEST(PttOptions, DefaultsKeyNothing) {
  Options o;
  std::string error;
  ASSERT_TRUE(parse({}, o, error)) << error;
  EXPECT_EQ(o.ptt.method, ptt::PttMethod::kNone);
  EXPECT_EQ(o.ptt.lead_ms, 200);
  EXPECT_EQ(o.ptt.tail_ms, 200);
  EXPECT_EQ(o.ptt.hang_ms, 1000);
  EXPECT_EQ(o.ptt.rig_model, 2);
  EXPECT_TRUE(o.ptt.rig_port.empty());
  EXPECT_EQ(o.ptt.watchdog_ms, 2000);
  // Above the longest over there is: 320 characters at speed setting 4 in
  // Big Text Mode, 51.2 min.
  EXPECT_EQ(o.ptt.timeout_min, 60);
  // This parses into the same Options again. A lead time is accepted with vox, although vox ends
  // up as the same kNone that "none" gives.
  ASSERT_TRUE(parse({"--ptt", "vox", "--ptt-lead", "900"}, o, error)) << error;
  EXPECT_EQ(o.ptt.method, ptt::PttMethod::kNone) << "VOX: the rig keys itself";
  EXPECT_FALSE(keys_transmitter(o));
  // VOX keys on the audio, wherever it goes: nothing to refuse.
  Options files_only;
  EXPECT_TRUE(parse({"--ptt", "vox", "--no-device"}, files_only, error)) << error;
}

// Every method the table offers keys the transmitter but none and vox: a
// method added later is keying without a list to update.
TEST(PttOptions, EveryMethodButNoneAndVoxKeys) {
  const OptionRow* ptt = find_option("--ptt", Command::kConsole);
  // Stops the test here, since the loop below dereferences the pointer.
  ASSERT_NE(ptt, nullptr);
  for (const std::string& method : ptt->choices) {
    // A fresh Options for each method, so no setting carries over from the one before.
    Options o;
    std::string error;
    // Applies the single row instead of parsing a command line: a full parse would refuse "rts" or
    // "gpio" here for want of --ptt-port.
    ASSERT_TRUE(apply_option(*ptt, method, o, error)) << error;
    EXPECT_EQ(keys_transmitter(o), method != "none" && method != "vox") << method;
  }
}

TEST(PttOptions, HamlibAndSerialSettings) {
  Options o;
  std::string error;
  // Lead 0, tail 5000 and hang 60000 are the ends of their ranges and must pass; the table of bad
  // cases has -1, 5001 and 60001 refused.
  ASSERT_TRUE(parse({"--ptt", "hamlib", "--rig", "3073", "--rig-port", "/dev/ttyUSB0", "--ptt-lead", "0",
                     "--ptt-tail", "5000", "--ptt-hang", "60000", "--ptt-log", "ptt.log"},
                    o, error))
      << error;
  EXPECT_EQ(o.ptt.method, ptt::PttMethod::kHamlib);
  EXPECT_EQ(o.ptt.rig_model, 3073);
  EXPECT_EQ(o.ptt.rig_port, "/dev/ttyUSB0");
  EXPECT_EQ(o.ptt.lead_ms, 0);
  EXPECT_EQ(o.ptt.tail_ms, 5000);
  EXPECT_EQ(o.ptt.hang_ms, 60000);
  EXPECT_EQ(o.ptt.log_path, "ptt.log");

  Options w;
  // No --ptt is given: the watchdog and the time-out are accepted without a keying method. 1000 is
  // the lowest watchdog value, as 999 is refused below.
  ASSERT_TRUE(parse({"--ptt-watchdog", "1000", "--ptt-timeout", "0.5"}, w, error)) << error;
  EXPECT_EQ(w.ptt.watchdog_ms, 1000);
  // Half a minute must survive as a fraction. 0.5 is exact in binary, so plain equality is enough.
  EXPECT_EQ(w.ptt.timeout_min, 0.5);
  ASSERT_TRUE(parse({"--ptt-watchdog", "60000", "--ptt-timeout", "0"}, w, error)) << error;
  EXPECT_EQ(w.ptt.watchdog_ms, 60000);
  EXPECT_EQ(w.ptt.timeout_min, 0) << "no time-out";

  Options s;
  // --ptt-invert takes no value: the CQ after it must end up as the text to send, not as the
  // switch's argument.
  ASSERT_TRUE(parse({"send", "--ptt", "dtr", "--ptt-port", "/dev/ttyS0", "--ptt-invert", "CQ"}, s, error)) << error;
  EXPECT_EQ(s.command, Command::kSend);
  EXPECT_EQ(s.ptt.method, ptt::PttMethod::kDtr);
  EXPECT_EQ(s.ptt.serial_port, "/dev/ttyS0");
  EXPECT_TRUE(s.ptt.invert);
  EXPECT_EQ(s.text, "CQ");
}

TEST(PttOptions, Cm108AndGpioSettings) {
  Options o;
  std::string error;
  // Unlike rts, dtr and gpio, cm108 parses without --ptt-port; the port stays empty and the pin
  // falls back to 3.
  ASSERT_TRUE(parse({"--ptt", "cm108"}, o, error)) << error;
  EXPECT_EQ(o.ptt.method, ptt::PttMethod::kCm108);
  EXPECT_TRUE(o.ptt.serial_port.empty()) << "found on the bus";
  EXPECT_EQ(o.ptt.cm108_gpio, 3);
  EXPECT_FALSE(o.ptt.invert);

  Options c;
  ASSERT_TRUE(parse({"--ptt", "cm108", "--ptt-port", "/dev/hidraw3", "--ptt-gpio", "4", "--ptt-invert"}, c, error))
      << error;
  EXPECT_EQ(c.ptt.serial_port, "/dev/hidraw3");
  EXPECT_EQ(c.ptt.cm108_gpio, 4);
  EXPECT_TRUE(c.ptt.invert);

  Options g;
  ASSERT_TRUE(parse({"send", "--ptt", "gpio", "--ptt-port", "gpiochip0:17", "--ptt-invert", "CQ"}, g, error)) << error;
  EXPECT_EQ(g.ptt.method, ptt::PttMethod::kGpio);
  // The chip and line stay together as one string in the same field that holds a device path for
  // the other methods.
  EXPECT_EQ(g.ptt.serial_port, "gpiochip0:17");
  EXPECT_TRUE(g.ptt.invert);
}

// One refused command line. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores; says is a piece of the expected message, not all of
// it.
struct BadCase {
  const char* name;
  std::vector<const char*> args;
  const char* says;
};
// GoogleTest finds this by argument-dependent lookup and shows the case by name in its output,
// where it would otherwise dump the raw bytes of the struct.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class PttBadOptions : public ::testing::TestWithParam<BadCase> {};

TEST_P(PttBadOptions, RefusedWithAReason) {
  Options o;
  std::string error;
  EXPECT_FALSE(parse(GetParam().args, o, error));
  // A substring match, so a case pins down only the wording it cares about: "cm108_pin_five" looks
  // for "from 1 to 4, not '5'", which also proves that the rejected value is quoted back.
  EXPECT_NE(error.find(GetParam().says), std::string::npos) << error;
}

// The lambda at the end names each test after its row, for example
// Cases/PttBadOptions.RefusedWithAReason/tail_too_long. A new row needs no other change.
INSTANTIATE_TEST_SUITE_P(
    Cases, PttBadOptions,
    ::testing::Values(
        BadCase{"unknown_method", {"--ptt", "cat"}, "--ptt takes none, vox, hamlib, rts, dtr, cm108 or gpio"},
        BadCase{"method_missing", {"--ptt"}, "--ptt needs a value"},
        BadCase{"rig_not_a_number", {"--ptt", "hamlib", "--rig", "ic7300"}, "Hamlib rig model number"},
        BadCase{"rig_without_hamlib", {"--rig", "2"}, "--rig and --rig-port need --ptt hamlib"},
        BadCase{"rig_port_with_rts", {"--ptt", "rts", "--ptt-port", "/dev/ttyS0", "--rig-port", "x:1"},
                "need --ptt hamlib"},
        BadCase{"serial_without_port", {"--ptt", "rts"}, "need --ptt-port DEVICE"},
        BadCase{"port_with_hamlib", {"--ptt", "hamlib", "--ptt-port", "/dev/ttyS0"},
                "need --ptt rts, dtr, cm108 or gpio"},
        BadCase{"invert_alone", {"--ptt-invert"}, "need --ptt rts, dtr, cm108 or gpio"},
        BadCase{"gpio_without_port", {"--ptt", "gpio"}, "--ptt gpio needs --ptt-port CHIP:LINE"},
        BadCase{"gpio_port_without_line", {"--ptt", "gpio", "--ptt-port", "gpiochip0"}, "CHIP:LINE, e.g. gpiochip0:17"},
        BadCase{"cm108_pin_with_rts", {"--ptt", "rts", "--ptt-port", "/dev/ttyS0", "--ptt-gpio", "3"},
                "--ptt-gpio needs --ptt cm108"},
        BadCase{"cm108_pin_zero", {"--ptt", "cm108", "--ptt-gpio", "0"}, "--ptt-gpio takes a CM108 GPIO pin from 1 to 4"},
        BadCase{"cm108_pin_five", {"--ptt", "cm108", "--ptt-gpio", "5"}, "from 1 to 4, not '5'"},
        BadCase{"lead_negative", {"--ptt-lead", "-1"}, "--ptt-lead takes 0 to 5000 ms"},
        BadCase{"tail_too_long", {"--ptt-tail", "5001"}, "--ptt-tail takes 0 to 5000 ms"},
        BadCase{"hang_too_long", {"--ptt-hang", "60001"}, "--ptt-hang takes 0 to 60000 ms"},
        // Below the floor a healthy loop held up by one switch's deadline
        // would be taken for a stopped program.
        BadCase{"watchdog_below_its_floor", {"--ptt-watchdog", "999"}, "--ptt-watchdog takes 1000 to 60000 ms"},
        BadCase{"watchdog_too_long", {"--ptt-watchdog", "60001"}, "--ptt-watchdog takes 1000 to 60000 ms"},
        BadCase{"timeout_negative", {"--ptt-timeout", "-1"}, "--ptt-timeout takes 0 to 600 min"},
        BadCase{"timeout_too_long", {"--ptt-timeout", "601"}, "--ptt-timeout takes 0 to 600 min"},
        // A keyed transmitter must get the signal.
        BadCase{"hamlib_without_device", {"--ptt", "hamlib", "--no-device"}, "--no-device cannot go with a keying --ptt"},
        BadCase{"rts_without_device",
                {"send", "--no-device", "--ptt", "rts", "--ptt-port", "/dev/ttyS0", "CQ"},
                "--no-device cannot go with a keying --ptt"},
        BadCase{"dtr_without_device",
                {"--ptt=dtr", "--ptt-port=/dev/ttyS0", "--no-device"},
                "--no-device cannot go with a keying --ptt"}),
    [](const ::testing::TestParamInfo<BadCase>& row) { return row.param.name; });

TEST(PttOptions, HelpNamesEveryKeyingOption) {
  const std::string help = help_text();
  // Each name is searched with its value word where it has one: a bare "--ptt" would also be found
  // inside "--ptt-lead".
  for (const char* opt : {"--ptt METHOD", "--rig MODEL", "--rig-port PORT", "--ptt-port DEVICE", "--ptt-gpio N", "--ptt-invert",
                          "--ptt-lead MS", "--ptt-tail MS", "--ptt-hang MS", "--ptt-watchdog MS", "--ptt-timeout MIN",
                          "--ptt-log FILE"})
    EXPECT_NE(help.find(opt), std::string::npos) << opt;
  // The section fits an 80-column terminal.
  const size_t from = help.find("Transmitter keying");
  // Without this a missing heading would pass unseen: the searches from npos find nothing and the
  // loop below never runs.
  ASSERT_NE(from, std::string::npos);
  // The section ends at the first blank line; if there is none, this is npos and the loop checks
  // on to the end of the help.
  const size_t to = help.find("\n\n", from);
  size_t start = from;
  // nl <= to takes in the newline that ends the section's last line, which < would leave
  // unchecked. The length leaves out the newline, so 80 characters pass and 81 fail.
  for (size_t nl = help.find('\n', start); nl != std::string::npos && nl <= to; start = nl + 1, nl = help.find('\n', start))
    EXPECT_LE(nl - start, 80u) << help.substr(start, nl - start);
}

}  // namespace
