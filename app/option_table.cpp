/*
 * Holds in one table what the command-line options are called, which commands take them, which
 * values they accept and how they write to or read from Options. The table is built on first use
 * and only read after that. A name is looked up for the command at hand, and the row found goes
 * with its text to apply_option, which checks the value before the row's setter may touch Options.
 * The help screen, the tab-separated listing and the error wording are drawn from the same rows,
 * so a new row appears in them without further code.
 */
#include "app/option_table.h"

#include <array>
#include <charconv>
#include <utility>
#include <cstdlib>
#include <string_view>

#include "app/contact_log.h"
#include "console/callsign.h"
#include "console/macros.h"
#include "mthell/tone_grid.h"
#include "platform/audio/wav_sink.h"
#include "platform/audio_latency.h"
#include "platform/opl2/chip_rate.h"
#include "platform/ptt/ptt_settings.h"
#include "platform/sample_clock.h"
#include "console/cq_repeat.h"
#include "receive/decode/decoder_baseband.h"
#include "receive/tape/tape_look.h"

namespace {

// The sample rates --rate offers: the common ones a recording is played at.
constexpr long kMinRateOptionHz = 8000;
constexpr long kMaxRateOptionHz = 192000;
// The setter narrows the parsed number to int; this limit keeps it well inside a 32-bit int.
constexpr long kMaxRigModel = 99999999;
// decode: how far off the grid a reply may be searched for, and the rates of a headerless input.
constexpr double kMaxOffsetRangeHz = receive::kMostOffsetHz;
// This feeds the help text of --offset-range and nothing else here. No row stores it in Options,
// so the field's own initial value has to agree with it.
constexpr double kDefaultOffsetRangeHz = 20;
constexpr long kLowestRawRateHz = 1000;
constexpr long kHighestRawRateHz = 768000;
// The identification reminder's interval, and the repeating CQ's listening.
constexpr double kMostIdIntervalMin = 120;
// Also a limit on what the setter narrows to int.
constexpr long kMostCqRepeatS = 3600;

// Prints limits and settings alike, whole numbers without a decimal point: 99999999 stays
// "99999999", and 0.1 stays "0.1", where 17 digits would give 0.10000000000000001. The longest
// result of this format is under 25 characters, so the buffer holds it.
std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

// Serves as the wording of the accepted values in an error message: limits 0 and 500 give "0 to
// 500 ms".
std::string range_ms(long lo, long hi) { return num(lo) + " to " + num(hi) + " ms"; }

using Setter = void (*)(Options&, const std::string&, double);
using Getter = std::string (*)(const Options&);

// One setter and one getter per macro key, the key's slot built in.
template <size_t... Slot>
constexpr std::array<Setter, sizeof...(Slot)> macro_setters(std::index_sequence<Slot...>) {
  // The slot is a template argument, not a captured variable, because only a lambda without
  // captures converts to the plain function pointer that Setter is. The pack expansion writes out
  // one lambda per slot.
  return {[](Options& o, const std::string& v, double) { o.macros[Slot] = v; }...};
}
// Works as macro_setters does, reading the slot instead of writing it.
template <size_t... Slot>
constexpr std::array<Getter, sizeof...(Slot)> macro_getters(std::index_sequence<Slot...>) {
  return {[](const Options& o) { return o.macros[Slot]; }...};
}
// The index sequence runs from 0 to kMacroKeys - 1, so the element at an index serves the macro
// slot of the same number. build_table relies on that when it picks by slot.
constexpr auto kMacroSetters = macro_setters(std::make_index_sequence<kMacroKeys>{});
constexpr auto kMacroGetters = macro_getters(std::make_index_sequence<kMacroKeys>{});

std::string yes_no(bool b) { return b ? "true" : "false"; }

// What --show-config shows for the options that are no macro.
void add_getters(std::vector<OptionRow>& t) {
  // Gives the getter to all rows of that name, as a name may stand in the table several times:
  // --rate has one row for the transmitting commands and one for render-vgm. A name is matched
  // exactly, dashes included, so renaming a row means renaming it here too.
  auto get = [&](const char* name, Getter g) {
    for (OptionRow& s : t)
      if (s.name == name) s.get = g;
  };
  // Indexed by the numeric value of PttMethod, so the order has to follow that enumeration. There
  // is no "vox": the setter of --ptt stores it as kNone, and it is shown as "none".
  static constexpr const char* kPtt[] = {"none", "hamlib", "rts", "dtr", "cm108", "gpio"};
  get("--device", [](const Options& o) { return o.device; });
  get("--no-device", [](const Options& o) { return yes_no(o.no_device); });
  get("--latency", [](const Options& o) { return num(o.latency_ms); });
  get("--level", [](const Options& o) { return num(o.level_db); });
  get("--wav", [](const Options& o) { return o.wav_path; });
  get("--rate", [](const Options& o) { return num(o.wav_rate_hz); });
  get("--capture", [](const Options& o) { return o.capture_path; });
  get("--png", [](const Options& o) { return o.png_path; });
  get("--no-chip", [](const Options& o) { return yes_no(o.no_chip); });
  get("--realtime", [](const Options& o) { return yes_no(o.realtime); });
  get("--tone-base", [](const Options& o) { return num(o.tone_base_hz); });
  get("--ptt", [](const Options& o) { return std::string(kPtt[static_cast<int>(o.ptt.method)]); });
  get("--rig", [](const Options& o) { return num(o.ptt.rig_model); });
  get("--rig-port", [](const Options& o) { return o.ptt.rig_port; });
  get("--ptt-port", [](const Options& o) { return o.ptt.serial_port; });
  get("--ptt-gpio", [](const Options& o) { return num(o.ptt.cm108_gpio); });
  get("--ptt-invert", [](const Options& o) { return yes_no(o.ptt.invert); });
  get("--ptt-lead", [](const Options& o) { return num(o.ptt.lead_ms); });
  get("--ptt-tail", [](const Options& o) { return num(o.ptt.tail_ms); });
  get("--ptt-hang", [](const Options& o) { return num(o.ptt.hang_ms); });
  get("--ptt-watchdog", [](const Options& o) { return num(o.ptt.watchdog_ms); });
  get("--ptt-timeout", [](const Options& o) { return num(o.ptt.timeout_min); });
  get("--ptt-log", [](const Options& o) { return o.ptt.log_path; });
  get("--keys", [](const Options& o) { return o.keys_path; });
  get("--screen", [](const Options& o) { return o.screen_path; });
  get("--rx-device", [](const Options& o) { return o.rx_device; });
  get("--call", [](const Options& o) { return o.call.empty() ? o.settings_call : o.call; });
  get("--speed", [](const Options& o) { return num(o.speed); });
  get("--lsb", [](const Options& o) { return yes_no(o.lsb); });
  get("--big", [](const Options& o) { return yes_no(o.big); });
  get("--rx-speed", [](const Options& o) { return o.rx_speed_given ? num(o.rx_speed) : std::string(); });
  get("--rx-lsb", [](const Options& o) { return yes_no(o.rx_lsb); });
  get("--rx-big", [](const Options& o) { return yes_no(o.rx_big); });
  get("--rx-tone-base", [](const Options& o) { return num(o.rx_tone_base_hz ? o.rx_tone_base_hz : o.tone_base_hz); });
  get("--rx-log", [](const Options& o) { return o.rx_log_path; });
  get("--no-afc", [](const Options& o) { return yes_no(o.no_afc); });
  get("--log", [](const Options& o) { return o.log_path.empty() ? default_log_path() : o.log_path; });
  get("--id-interval", [](const Options& o) { return num(o.id_interval_min); });
  get("--cq-repeat", [](const Options& o) { return num(o.cq_repeat_s); });
  get("--tape-brightness", [](const Options& o) { return num(o.tape_brightness); });
  get("--tape-contrast", [](const Options& o) { return num(o.tape_contrast); });
  get("--tape-palette", [](const Options& o) { return std::string(o.tape_grey ? "grey" : "colour"); });
}

// Makes a row that takes no value. The argument name and the limits keep their defaults, and the
// kCommand kind makes apply_option go straight to the setter, which for these rows records an
// action in Options.
OptionRow command(const char* name, const char* alias, OptionSection section, unsigned commands, const char* help,
                  Setter set) {
  OptionRow s;
  s.name = name;
  s.alias = alias;
  s.kind = OptionKind::kCommand;
  s.section = section;
  s.commands = commands;
  s.help = help;
  s.set = set;
  return s;
}

// What the speed setting, sideband and Big Text Mode rows set, for every
// command that takes them.
void set_speed(Options& o, const std::string&, double n) {
  // The number has passed the row's check for a whole number from 1 to kMaxSpeed, so the cast
  // drops nothing.
  o.speed = static_cast<int>(n);
  // Tells a speed of 1 that was asked for from the default, which is 1 as well.
  o.speed_given = true;
}
void set_lsb(Options& o, const std::string&, double) { o.lsb = true; }
void set_big(Options& o, const std::string&, double) { o.big = true; }

// Rows are listed in the help in the order they are added here, within their section. Where a name
// has several rows, their command sets must not overlap: find_option returns the first row that
// fits, and a second one for the same command would not be reached.
std::vector<OptionRow> build_table() {
  using K = OptionKind;
  using S = OptionSection;
  std::vector<OptionRow> t;
  // The reference points into the vector and holds until the next row is added, which may move all
  // rows. Callers finish with it before they add another.
  auto add = [&](OptionRow s) -> OptionRow& { return t.emplace_back(std::move(s)); };
  // Fills the fields that the value-taking rows and the flags share. The alias, limits, choices,
  // accepted-values wording, check and getter stay at their defaults until the caller or
  // add_getters sets them.
  auto row = [](const char* name, const char* arg, K kind, S section, unsigned commands, std::string help,
                Setter set) {
    OptionRow s;
    s.name = name;
    s.arg = arg;
    s.kind = kind;
    s.section = section;
    s.commands = commands;
    s.help = std::move(help);
    s.set = set;
    return s;
  };
  // The empty argument name is what keeps the help from printing a placeholder after the option.
  auto flag = [&](const char* name, S section, unsigned commands, std::string help, Setter set) {
    add(row(name, "", K::kFlag, section, commands, std::move(help), set));
  };
  // Without an accepts function, which the caller may add afterwards, a text row takes whatever it
  // is given, an empty value included.
  auto text = [&](const char* name, const char* arg, S section, unsigned commands, std::string help, Setter set) {
    add(row(name, arg, K::kText, section, commands, std::move(help), set));
  };
  // Differs from a text row in apply_option, which refuses an empty value for this kind. Whether
  // the file can be opened is not looked at here.
  auto file = [&](const char* name, const char* arg, S section, unsigned commands, std::string help, Setter set) {
    add(row(name, arg, K::kFile, section, commands, std::move(help), set));
  };
  // Both limits are inclusive. The takes text completes the error message: for --rate and the
  // value 5 it reads "--rate takes a sample rate from 8000 to 192000 Hz, not '5'".
  auto number = [&](const char* name, const char* arg, S section, unsigned commands, K kind, double lo, double hi,
                    std::string takes, std::string help, Setter set) {
    OptionRow& s = add(row(name, arg, kind, section, commands, std::move(help), set));
    s.lo = lo;
    s.hi = hi;
    s.takes = std::move(takes);
  };
  const std::string speeds = "a speed setting from 1 to " + num(kMaxSpeed);

  // Options that answer instead of the command; parsing stops at them.
  add(command("--help", "-h", S::kGeneral, kForEvery, "show this help and exit",
              [](Options& o, const std::string&, double) { o.action = Action::kHelp; }));
  add(command("--version", "", S::kGeneral, kForEvery, "show the version and exit",
              [](Options& o, const std::string&, double) { o.action = Action::kVersion; }));
  add(command("--help-options", "", S::kGeneral, kForEvery,
              "list every command's options, one a line, and exit",
              [](Options& o, const std::string&, double) { o.action = Action::kHelpOptions; }));

  add(command("--list-devices", "", S::kAudio, kForTransmit | kForMonitor,
              "list the sound output and input devices and exit",
              [](Options& o, const std::string&, double) { o.action = Action::kListDevices; }));
  text("--device", "NAME", S::kAudio, kForTransmit, "sound card to play on (a name or a unique part of it)",
       [](Options& o, const std::string& v, double) { o.device = v; });
  flag("--no-device", S::kAudio, kForTransmit, "no live audio (files only, or silence paced by the clock)",
       [](Options& o, const std::string&, double) { o.no_device = true; });
  number("--latency", "MS", S::kAudio, kForTransmit, K::kInteger, platform::kMinLatencyMs, platform::kMaxLatencyMs,
         range_ms(platform::kMinLatencyMs, platform::kMaxLatencyMs),
         "audio queued ahead of the air, " + num(platform::kMinLatencyMs) + " to " + num(platform::kMaxLatencyMs) +
             " (default " + num(platform::kDefaultLatencyMs) + ")",
         [](Options& o, const std::string&, double n) { o.latency_ms = static_cast<int>(n); });
  // The limits go in rising order although the wording runs down from 0. With lo above hi,
  // parse_decimal would refuse all values.
  number("--level", "DB", S::kAudio, kForTransmit, K::kDecimal, platform::kMinLevelDb, 0.0,
         "0 down to " + num(platform::kMinLevelDb) + " dB",
         "transmit level, 0 down to " + num(platform::kMinLevelDb) + " dB (default 0)",
         [](Options& o, const std::string&, double n) { o.level_db = n; });
  file("--wav", "FILE", S::kAudio, kForTransmit, "record everything the chip sounds",
       [](Options& o, const std::string& v, double) { o.wav_path = v; });
  const std::string rates = "a sample rate from " + num(kMinRateOptionHz) + " to " + num(kMaxRateOptionHz) + " Hz";
  const std::string rate_default =
      " (default " + num(audio::kDefaultWavRateHz) + "; the chip's is " + num(opl2::kSampleRateHz) + ")";
  // Shared by the two --rate rows below, which differ in their command and their help but fill the
  // same field. The upper limit of 192000 fits the unsigned type.
  const Setter set_rate = [](Options& o, const std::string&, double n) {
    o.wav_rate_hz = static_cast<uint32_t>(n);
  };
  number("--rate", "HZ", S::kAudio, kForTransmit, K::kInteger, kMinRateOptionHz, kMaxRateOptionHz, rates,
         "sample rate of --wav" + rate_default, set_rate);
  number("--rate", "HZ", S::kAudio, kForRenderVgm, K::kInteger, kMinRateOptionHz, kMaxRateOptionHz, rates,
         "sample rate of OUT.wav" + rate_default, set_rate);
  file("--capture", "FILE", S::kAudio, kForTransmit, "record every chip register write as a VGM file",
       [](Options& o, const std::string& v, double) { o.capture_path = v; });
  // Used again for monitor's --png, which writes the same field but stands under another section
  // with its own help.
  const Setter set_png = [](Options& o, const std::string& v, double) { o.png_path = v; };
  file("--png", "FILE", S::kAudio, kForTransmit, "paint the signal as a receiving station's waterfall", set_png);
  flag("--no-chip", S::kAudio, kForTransmit, "run with no FM chip answering",
       [](Options& o, const std::string&, double) { o.no_chip = true; });
  flag("--realtime", S::kAudio, kForTransmit, "keep to real time even when only files or a script are used",
       [](Options& o, const std::string&, double) { o.realtime = true; });
  const std::string tone_bases = num(kMinToneBaseHz) + " to " + num(kMaxToneBaseHz) + " Hz";
  // Used for the transmitting commands and again for decode, where the same field means the
  // sender's tone base.
  const Setter set_tone_base = [](Options& o, const std::string&, double n) {
    o.tone_base_hz = static_cast<int>(n);
  };
  number("--tone-base", "HZ", S::kAudio, kForTransmit, K::kInteger, kMinToneBaseHz, kMaxToneBaseHz, tone_bases,
         "the grid's lowest tone and the CW identification's tone,\n" + tone_bases + " (default " +
             num(kGridBaseHz) + ")",
         set_tone_base);

  {
    // The block limits the life of the reference, which the next added row could leave dangling.
    OptionRow& s = add(row("--ptt", "METHOD", K::kChoice, S::kKeying, kForTransmit,
                           "none or vox (default: the rig keys itself), hamlib (CAT),\n"
                           "rts or dtr (a serial port's line), cm108 (a USB sound\n"
                           "card's GPIO pin), gpio (a GPIO line of this computer)",
                           [](Options& o, const std::string&, double i) {
                             // The number passed in is the position of the name in s.choices, so
                             // this array needs the same length and order as that list: "rts" is
                             // at position 3, and so is kRts. Inserting a method means changing
                             // both in the same place.
                             static constexpr ptt::PttMethod kMethods[] = {
                                 ptt::PttMethod::kNone, ptt::PttMethod::kNone,  ptt::PttMethod::kHamlib,
                                 ptt::PttMethod::kRts,  ptt::PttMethod::kDtr,   ptt::PttMethod::kCm108,
                                 ptt::PttMethod::kGpio};
                             o.ptt.method = kMethods[static_cast<int>(i)];
                           }));
    // VOX: the rig keys itself on the audio, so nothing keys it here.
    s.choices = {"none", "vox", "hamlib", "rts", "dtr", "cm108", "gpio"};
    // Written by hand and not derived from the choices, so it has to be kept in step with them.
    s.takes = "none, vox, hamlib, rts, dtr, cm108 or gpio";
  }
  number("--rig", "MODEL", S::kKeying, kForTransmit, K::kInteger, 1, kMaxRigModel,
         "a Hamlib rig model number (rigctl -l lists them)",
         "Hamlib rig model (default " + num(ptt::kDefaultRigModel) + ": a rigctld, see rigctl -l)",
         [](Options& o, const std::string&, double n) {
           o.ptt.rig_model = static_cast<int>(n);
           // Set by --rig and by --rig-port alike, so either one marks the rig as given, even when
           // the model equals the default.
           o.rig_given = true;
         });
  text("--rig-port", "PORT", S::kKeying, kForTransmit,
       "the rig's serial device, or host:port of rigctld\n"
       "(default localhost:4532 for model 2)",
       [](Options& o, const std::string& v, double) {
         o.ptt.rig_port = v;
         o.rig_given = true;
       });
  // One field holds three kinds of address: a serial device, a hidraw node or CHIP:LINE. Which
  // form fits depends on the --ptt method, and this row passes the text on unchecked.
  text("--ptt-port", "DEVICE", S::kKeying, kForTransmit,
       "serial device for rts or dtr, e.g. /dev/ttyUSB0; hidraw\n"
       "node for cm108 (default: found on the USB bus);\n"
       "CHIP:LINE for gpio, e.g. gpiochip0:17",
       [](Options& o, const std::string& v, double) { o.ptt.serial_port = v; });
  number("--ptt-gpio", "N", S::kKeying, kForTransmit, K::kInteger, 1, ptt::kCm108Gpios,
         "a CM108 GPIO pin from 1 to " + num(ptt::kCm108Gpios),
         "cm108: the GPIO pin that keys, 1 to " + num(ptt::kCm108Gpios) + " (default " +
             num(ptt::kDefaultCm108Gpio) + ")",
         [](Options& o, const std::string&, double n) {
           o.ptt.cm108_gpio = static_cast<int>(n);
           // Keeps an explicit choice of the default pin distinct from no choice at all.
           o.cm108_gpio_given = true;
         });
  flag("--ptt-invert", S::kKeying, kForTransmit,
       "the cleared serial line (rts, dtr) or the low pin (cm108,\n"
       "gpio) keys the rig",
       [](Options& o, const std::string&, double) { o.ptt.invert = true; });
  number("--ptt-lead", "MS", S::kKeying, kForTransmit, K::kInteger, 0, ptt::kMaxLeadMs, range_ms(0, ptt::kMaxLeadMs),
         "keyed this long before the signal starts (default " + num(ptt::kDefaultLeadMs) + ")",
         [](Options& o, const std::string&, double n) { o.ptt.lead_ms = static_cast<int>(n); });
  number("--ptt-tail", "MS", S::kKeying, kForTransmit, K::kInteger, 0, ptt::kMaxTailMs, range_ms(0, ptt::kMaxTailMs),
         "keyed this long after the signal ends (default " + num(ptt::kDefaultTailMs) + ")",
         [](Options& o, const std::string&, double n) { o.ptt.tail_ms = static_cast<int>(n); });
  number("--ptt-hang", "MS", S::kKeying, kForTransmit, K::kInteger, 0, ptt::kMaxHangMs, range_ms(0, ptt::kMaxHangMs),
         "stay keyed through pauses this long (default " + num(ptt::kDefaultHangMs) + ")",
         [](Options& o, const std::string&, double n) { o.ptt.hang_ms = static_cast<int>(n); });
  number("--ptt-watchdog", "MS", S::kKeying, kForTransmit, K::kInteger, ptt::kMinWatchdogMs, ptt::kMaxWatchdogMs,
         range_ms(ptt::kMinWatchdogMs, ptt::kMaxWatchdogMs),
         "the guard unkeys a rig keyed by a program not heard from\n"
         "this long (stopped, hung; default " + num(ptt::kDefaultWatchdogMs) + ")",
         [](Options& o, const std::string&, double n) { o.ptt.watchdog_ms = static_cast<int>(n); });
  // A decimal number, so 0.5 stands for 30 seconds. The lower limit has to stay 0, since 0 is the
  // value that turns the timeout off.
  number("--ptt-timeout", "MIN", S::kKeying, kForTransmit, K::kDecimal, 0, ptt::kMaxTimeoutMin,
         "0 to " + num(ptt::kMaxTimeoutMin) + " min",
         "end any single keying longer than this, 0 for none\n"
         "(default " + num(ptt::kDefaultTimeoutMin) + ")",
         [](Options& o, const std::string&, double n) { o.ptt.timeout_min = n; });
  file("--ptt-log", "FILE", S::kKeying, kForTransmit, "write each PTT on and off with its program time",
       [](Options& o, const std::string& v, double) { o.ptt.log_path = v; });

  // Shared by the console's row and monitor's. They differ in what happens without the option: the
  // help of monitor's names the default input.
  const Setter set_rx_device = [](Options& o, const std::string& v, double) { o.rx_device = v; };
  text("--rx-device", "NAME", S::kConsole, kForConsole,
       "the input with the rig's receive audio: its reply runs on a\n"
       "tape below the screen (38 rows or more), else on F10",
       set_rx_device);
  // The operator's station.
  text("--call", "CALL", S::kConsole, kForConsole,
       "our call sign for this run, before CALLSIGN.TXT (which it\n"
       "does not write); call = CALL in the settings file is used\n"
       "when there is no CALLSIGN.TXT",
       [](Options& o, const std::string& v, double) {
         // The text has passed the row's accepts check by now, since apply_option runs the setter
         // last.
         o.call = v;
         // Raises the ASCII letters in place and leaves digits and '/' alone, whatever the locale:
         // "g4abc/p" is kept as "G4ABC/P".
         for (char& c : o.call)
           if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
       });
  // t.back() is the --call row just added, as text() hands back no reference. These two
  // assignments must directly follow that call, or they would land on another row.
  t.back().takes = "a call sign of letters, digits and '/', at most 9 characters (X stands for none)";
  // The check runs on the text as typed, before the setter raises it to capitals, which is why
  // both cases of X are refused here.
  t.back().accepts = [](const std::string& v) {
    // A length below kCallsignField leaves room for the ending NUL in a field of that size. X is
    // turned away because it stands for having no call sign.
    if (v.empty() || v.size() >= static_cast<size_t>(kCallsignField) || v == "X" || v == "x") return false;
    // validate_callsign takes a pointer to writable characters, and v is const, so it gets a copy.
    std::string copy = v;
    return validate_callsign(copy.data());
  };
  file("--log", "FILE", S::kConsole, kForConsole,
       "the contact log (ADIF) that Ctrl-L appends to (default\n"
       "$XDG_DATA_HOME/mthell/mthell.adi)",
       [](Options& o, const std::string& v, double) { o.log_path = v; });
  // Adds one row per macro key. The option name and the help wording both come from
  // macro_key_name, so they follow the key list by themselves.
  for (int slot = 0; slot < kMacroKeys; ++slot) {
    std::string key = macro_key_name(slot);
    // Option names are matched by exact case, so the key's part is put in small letters: a key
    // named S-F5 gives --macro-s-f5.
    for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    std::string shown = macro_key_name(slot);
    // In the help text the same key reads Shift+F5: the first two characters, "S-", are cut off
    // and replaced.
    if (shown.starts_with("S-")) shown = "Shift+" + shown.substr(2);
    // The row starts without a name, and the lines below fill it in through the reference. The
    // list of tags is printed with the first slot alone, so that the help does not repeat it for
    // each key.
    OptionRow& m = add(row("", "TEXT", K::kText, S::kConsole, kForConsole,
                           "the text " + shown + " sends" +
                               (slot == 0 ? std::string(", with the tags <MYCALL> <CALL>\n<UTC> <DATE> <FILE:path> <CWID>")
                                          : ""),
                           kMacroSetters[slot]));
    m.name = "--macro-" + key;
    // The getter is set here because add_getters works from a list of fixed names, which leaves
    // out the macro rows.
    m.get = kMacroGetters[slot];
  }

  number("--id-interval", "MIN", S::kConsole, kForConsole, K::kDecimal, 0, kMostIdIntervalMin,
         "0 to " + num(kMostIdIntervalMin) + " min",
         "the status row marks the identification due this long after\n"
         "our call sign went out, when we transmitted since (default\n10; 0 for never)",
         [](Options& o, const std::string&, double n) { o.id_interval_min = n; });
  number("--cq-repeat", "SECONDS", S::kConsole, kForConsole, K::kInteger, 0, kMostCqRepeatS,
         "0 to " + num(kMostCqRepeatS) + " s",
         "F2 calls, listens this long unkeyed, calls again\n(at most " + num(kCqRepeatCalls) +
             " calls, within --ptt-timeout) until a key\nor a decoded line with our call (default 0:\nF2 calls once)",
         [](Options& o, const std::string&, double n) { o.cq_repeat_s = static_cast<int>(n); });

  // The value "-" needs no special case in the table, as the check for files refuses nothing but
  // an empty value.
  file("--keys", "FILE|-", S::kScript, kForConsole | kForMonitor, "take the keys from a script instead of the terminal",
       [](Options& o, const std::string& v, double) { o.keys_path = v; });
  file("--screen", "FILE", S::kScript, kForConsole | kForMonitor, "append the screen at each <snap> and at the end",
       [](Options& o, const std::string& v, double) { o.screen_path = v; });

  // The setting the console starts with (its keys change it) and the one send sends at.
  number("--speed", "1-4", S::kMode, kForTransmit, K::kInteger, 1, kMaxSpeed, speeds,
         "speed setting, as F4 steps it (default 1)", set_speed);
  flag("--lsb", S::kMode, kForTransmit, "LSB Mode (the tone grid turned over), as F9 sets it", set_lsb);
  flag("--big", S::kMode, kForTransmit, "Big Text Mode (doubled column time), as F7 sets it", set_big);
  // The receive setting the tape is locked to from the start (monitor's
  // --speed, --lsb and --big do what the console's --rx-speed, --rx-lsb and
  // --rx-big do).
  const Setter set_rx_speed = [](Options& o, const std::string&, double n) {
    o.rx_speed = static_cast<int>(n);
    // This mark, not --lsb or --big, is what locks the setting in monitor_options. With those two
    // alone the run starts on that setting, but the tape still finds the setting per transmission.
    o.rx_speed_given = true;
  };
  const Setter set_rx_lsb = [](Options& o, const std::string&, double) { o.rx_lsb = true; };
  const Setter set_rx_big = [](Options& o, const std::string&, double) { o.rx_big = true; };
  number("--speed", "1-4", S::kMode, kForMonitor, K::kInteger, 1, kMaxSpeed, speeds,
         "lock the receive speed setting (with --lsb for LSB Mode,\n"
         "--big for Big Text Mode); without it the setting is found\n"
         "per transmission",
         set_rx_speed);
  flag("--lsb", S::kMode, kForMonitor, "with --speed: receive LSB Mode", set_rx_lsb);
  flag("--big", S::kMode, kForMonitor, "with --speed: receive Big Text Mode", set_rx_big);
  // The sender's setting, when it is known.
  number("--speed", "1-4", S::kMode, kForDecode, K::kInteger, 1, kMaxSpeed, speeds,
         "the sender's speed setting (with --lsb for LSB Mode, --big\n"
         "for Big Text Mode); without it the setting is found",
         set_speed);
  flag("--lsb", S::kMode, kForDecode, "with --speed: the sender's LSB Mode", set_lsb);
  flag("--big", S::kMode, kForDecode, "with --speed: the sender's Big Text Mode", set_big);
  // The setter leaves the speed fields alone, so a command line with both --auto and --speed
  // carries both marks.
  flag("--auto", S::kMode, kForDecode, "find speed, sideband and Big Text Mode (the default)",
       [](Options& o, const std::string&, double) { o.auto_given = true; });

  text("--rx-device", "NAME", S::kReceive, kForMonitor, "the input to read (default: the default input)",
       set_rx_device);
  number("--rx-speed", "1-4", S::kReceive, kForConsole, K::kInteger, 1, kMaxSpeed, speeds,
         "lock the tape's receive speed setting (with --rx-lsb,\n"
         "--rx-big); without it the setting is found per transmission",
         set_rx_speed);
  flag("--rx-lsb", S::kReceive, kForConsole, "with --rx-speed: receive LSB Mode", set_rx_lsb);
  flag("--rx-big", S::kReceive, kForConsole, "with --rx-speed: receive Big Text Mode", set_rx_big);
  // A stored 0 means that no receive tone base was given: the getter then shows --tone-base's
  // value, and monitor_options keeps the default of its own setting.
  const Setter set_rx_tone_base = [](Options& o, const std::string&, double n) { o.rx_tone_base_hz = static_cast<int>(n); };
  number("--rx-tone-base", "HZ", S::kReceive, kForConsole, K::kInteger, kMinToneBaseHz, kMaxToneBaseHz, tone_bases,
         "the receive grid's lowest tone, " + tone_bases + "\n(default: --tone-base)", set_rx_tone_base);
  number("--rx-tone-base", "HZ", S::kReceive, kForMonitor, K::kInteger, kMinToneBaseHz, kMaxToneBaseHz, tone_bases,
         "the receive grid's lowest tone, " + tone_bases + "\n(default " + num(kGridBaseHz) + ")", set_rx_tone_base);
  flag("--no-afc", S::kReceive, kForConsole | kForMonitor,
       "start the tape with its automatic frequency control off\n(Ctrl-F switches it)",
       [](Options& o, const std::string&, double) { o.no_afc = true; });
  file("--rx-log", "FILE", S::kReceive, kForConsole | kForMonitor,
       "append every decoded line with its UTC time, setting and\noffset",
       [](Options& o, const std::string& v, double) { o.rx_log_path = v; });
  // The same limit serves both directions and both look options, so their ranges stay symmetrical
  // about the neutral step 0.
  const int most_look = receive::TapeLook::kMostSteps;
  const std::string look_steps = "a step from " + num(-most_look) + " to " + num(most_look);
  number("--tape-brightness", "STEP", S::kReceive, kForConsole | kForMonitor, K::kInteger, -most_look, most_look,
         look_steps, "the tape's brightness over its automatic gain, " + num(-most_look) + " to\n" + num(most_look) +
                         " (default 0; Ctrl-U and Ctrl-D step it)",
         [](Options& o, const std::string&, double n) { o.tape_brightness = static_cast<int>(n); });
  number("--tape-contrast", "STEP", S::kReceive, kForConsole | kForMonitor, K::kInteger, -most_look, most_look,
         look_steps, "the tape's contrast over its automatic gain, " + num(-most_look) + " to\n" + num(most_look) +
                         " (default 0; Ctrl-K and Ctrl-Y step it)",
         [](Options& o, const std::string&, double n) { o.tape_contrast = static_cast<int>(n); });
  {
    // The setter gets the position in s.choices, and position 1 is "grey". Reordering the list, or
    // adding a palette to it, means changing this comparison, because what it stores is a yes or
    // no.
    OptionRow& s = add(row("--tape-palette", "NAME", K::kChoice, S::kReceive, kForConsole | kForMonitor,
                           "the tape's colours: colour (black, blue, yellow, white;\nthe default) or grey",
                           [](Options& o, const std::string&, double i) { o.tape_grey = i == 1; }));
    s.choices = {"colour", "grey"};
    s.takes = "colour or grey";
  }
  file("--png", "FILE", S::kReceive, kForMonitor, "paint what is received as a waterfall picture", set_png);
  flag("--fast", S::kReceive, kForMonitor, "read a recording as fast as the CPU allows",
       [](Options& o, const std::string&, double) { o.fast = true; });
  // A range of 0 is accepted as well, and fractions of a hertz are possible because the row is
  // decimal.
  number("--offset-range", "HZ", S::kReceive, kForDecode, K::kDecimal, 0, kMaxOffsetRangeHz,
         "0 to " + num(kMaxOffsetRangeHz) + " Hz",
         "how far from the tone grid the reply may lie, 0 to " + num(kMaxOffsetRangeHz) + "\n(default " +
             num(kDefaultOffsetRangeHz) + ")",
         [](Options& o, const std::string&, double n) { o.offset_range_hz = n; });
  number("--tone-base", "HZ", S::kReceive, kForDecode, K::kInteger, kMinToneBaseHz, kMaxToneBaseHz, tone_bases,
         "the sender's --tone-base, " + tone_bases + " (default " + num(kGridBaseHz) + ")", set_tone_base);
  flag("--stats", S::kReceive, kForDecode,
       "per character on stderr: time, setting, tone offset, column\n"
       "time and how sure the decision was",
       [](Options& o, const std::string&, double) { o.stats = true; });
  // The range is wider than that of --rate and still fits the unsigned field the setter casts to.
  number("--raw", "HZ", S::kReceive, kForDecode, K::kInteger, kLowestRawRateHz, kHighestRawRateHz,
         "a sample rate from " + num(kLowestRawRateHz) + " to " + num(kHighestRawRateHz) + " Hz",
         "the input is headerless 16-bit little-endian mono at HZ",
         [](Options& o, const std::string&, double n) { o.raw_rate_hz = static_cast<uint32_t>(n); });

  text("--config", "FILE", S::kSettings, kForTransmit,
       "the settings file (default ~/.config/mthell/mthell.conf,\n"
       "or $XDG_CONFIG_HOME/mthell/mthell.conf when that is set)",
       [](Options& o, const std::string& v, double) { o.config_path = v; });
  flag("--show-config", S::kSettings, kForTransmit,
       "print the settings in force, each with where it came\nfrom, and exit",
       [](Options& o, const std::string&, double) { o.show_config = true; });
  // Has to come after the last row: getters are attached by name to the rows that exist, and a row
  // added later would have none.
  add_getters(t);
  return t;
}

// Takes the text as a whole or not at all, and leaves out untouched on failure. from_chars skips
// no spaces and accepts no leading '+', so "-3" can pass where "+3" and " 3" fail.
bool parse_integer(std::string_view s, double lo, double hi, double& out) {
  long v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // An empty text and a number too large for long are both reported in ec. The pointer test
  // catches trailing characters: for "12x" parsing stops at the x, short of the end.
  if (ec != std::errc() || ptr != s.data() + s.size() || v < lo || v > hi) return false;
  out = static_cast<double>(v);
  return true;
}

// Takes a std::string because strtod needs the ending NUL. Unlike from_chars, strtod skips leading
// spaces, accepts an exponent as in "1e1" and follows the decimal point of the current locale.
bool parse_decimal(const std::string& s, double lo, double hi, double& out) {
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // An empty text needs its own test, since strtod then stops at the ending NUL just as it does
  // after a complete number. The range test is written as a negated "inside" so that NaN fails it:
  // NaN compares false with both limits, and "v < lo || v > hi" would let it through.
  if (s.empty() || *end != '\0' || !(v >= lo && v <= hi)) return false;
  out = v;
  return true;
}

// These short names go into the listing of print_option_table, while the help screen takes its
// wording from section_heading. A new section needs an entry in both.
const char* section_name(OptionSection section) {
  switch (section) {
    case OptionSection::kGeneral:
      return "general";
    case OptionSection::kAudio:
      return "audio";
    case OptionSection::kKeying:
      return "keying";
    case OptionSection::kConsole:
      return "console";
    case OptionSection::kScript:
      return "script";
    case OptionSection::kMode:
      return "mode";
    case OptionSection::kReceive:
      return "receive";
    case OptionSection::kSettings:
      return "settings";
  }
  return "";
}

}  // namespace



// The static local is built at the first call and, being const, does not grow or move afterwards.
// The row pointers that find_option and any_option return therefore stay valid until the program
// ends.
const std::vector<OptionRow>& option_table() {
  static const std::vector<OptionRow> table = build_table();
  return table;
}

// The command's enumeration value is its bit number in the row's mask. A command of value 2 tests
// 1 << 2 = 4, so a mask of 5 (bits 0 and 2) takes it and a mask of 3 does not.
bool takes_option(const OptionRow& row, Command command) {
  return (row.commands & (1u << static_cast<unsigned>(command))) != 0;
}

// Gives null both for a name that does not exist and for one this command does not take;
// any_option tells the two apart. The test for an empty alias keeps an empty name from matching
// the many rows that have no alias.
const OptionRow* find_option(const std::string& name, Command command) {
  for (const OptionRow& s : option_table())
    if ((s.name == name || (!s.alias.empty() && s.alias == name)) && takes_option(s, command)) return &s;
  return nullptr;
}

// Looks past the commands and returns the first row of that name. Where a name has several rows,
// as --speed has, the row may belong to a command other than the caller's, so it suits asking
// whether the name exists rather than applying a value.
const OptionRow* any_option(const std::string& name) {
  for (const OptionRow& s : option_table())
    if (s.name == name || (!s.alias.empty() && s.alias == name)) return &s;
  return nullptr;
}

const char* command_name(Command command) {
  switch (command) {
    case Command::kConsole:
      return "console";
    case Command::kSend:
      return "send";
    case Command::kRenderVgm:
      return "render-vgm";
    case Command::kMonitor:
      return "monitor";
    case Command::kDecode:
      return "decode";
  }
  return "";
}

// On failure error is filled and o is left as it was, because the setter runs after all checks.
// The caller has to pass a row that fits its command, since that is not tested again here.
bool apply_option(const OptionRow& row, const std::string& value, Options& o, std::string& error) {
  // Stays 0 for commands, flags, texts and files, whose setters ignore it.
  double number = 0;
  bool ok = true;
  switch (row.kind) {
    case OptionKind::kCommand:
    // These kinds take no value, so whatever text is passed along is not examined.
    case OptionKind::kFlag:
      break;
    case OptionKind::kText:
      ok = !row.accepts || row.accepts(value);
      break;
    case OptionKind::kFile:
      if (value.empty()) {
        // File rows carry no takes text, so the general message below would have a gap in it, and
        // they return with wording of their own.
        error = row.name + " needs a file name, not ''";
        return false;
      }
      break;
    case OptionKind::kInteger:
      ok = parse_integer(value, row.lo, row.hi, number);
      break;
    case OptionKind::kDecimal:
      ok = parse_decimal(value, row.lo, row.hi, number);
      break;
    case OptionKind::kChoice:
      // Assumes a miss until a name matches in full, case included. The position found becomes the
      // number for the setter: "grey" in --tape-palette gives 1.
      ok = false;
      for (size_t i = 0; i < row.choices.size(); ++i)
        if (row.choices[i] == value) {
          number = static_cast<double>(i);
          ok = true;
        }
      break;
  }
  if (!ok) {
    error = row.name + " takes " + row.takes + ", not '" + value + "'";
    return false;
  }
  // The setter gets both forms, the text as given and the parsed number, and uses the one that
  // suits its field.
  row.set(o, value, number);
  return true;
}

const char* section_heading(OptionSection section) {
  switch (section) {
    case OptionSection::kGeneral:
      // An empty heading makes option_help print the section's rows without a title line.
      return "";
    case OptionSection::kAudio:
      return "Audio:";
    case OptionSection::kKeying:
      return "Transmitter keying:";
    case OptionSection::kConsole:
      return "Console:";
    case OptionSection::kScript:
      return "Without a terminal:";
    case OptionSection::kMode:
      return "Speed setting and modes:";
    case OptionSection::kReceive:
      return "Receiving:";
    case OptionSection::kSettings:
      return "Settings (also in the settings file, as NAME = VALUE without the dashes):";
  }
  return "";
}

// Walks the whole table once per section, so rows of one section come out together even where
// build_table adds them far apart, as with the two --png rows.
std::string option_help(Command command) {
  // The column where the descriptions start.
  constexpr size_t kHelpColumn = 21;
  std::string out;
  // Sections appear in the order of the enumeration. kSettings has to remain its last value, or
  // sections after it would be left out of the help.
  for (int section = 0; section <= static_cast<int>(OptionSection::kSettings); ++section) {
    std::string rows;
    for (const OptionRow& s : option_table()) {
      if (static_cast<int>(s.section) != section || !takes_option(s, command)) continue;
      std::string line = "  " + (s.alias.empty() ? "" : s.alias + ", ") + s.name + (s.arg.empty() ? "" : " " + s.arg);
      // Pads to the help column, or by two spaces when the name is too long to leave that gap. "
      // -h, --help" has 12 characters and gets 21 - 12 = 9 spaces; "  --tape-brightness STEP" has
      // 24 and gets 2, so its first help line starts further right.
      line.append(line.size() + 2 <= kHelpColumn ? kHelpColumn - line.size() : 2, ' ');
      // A line break in the help text is followed by 21 spaces, which lines the continuation up
      // under the description. The texts in build_table therefore carry their own breaks and no
      // indentation.
      for (const char c : s.help) line += c == '\n' ? "\n" + std::string(kHelpColumn, ' ') : std::string(1, c);
      rows += line + "\n";
    }
    // A section from which this command takes nothing is dropped together with its heading.
    if (rows.empty()) continue;
    const std::string heading = section_heading(static_cast<OptionSection>(section));
    out += (heading.empty() ? "" : heading + "\n") + rows + "\n";
  }
  return out;
}

// Writes a line per row, not per name, so --rate appears twice with different commands. The fields
// are separated by tabs, and an empty one still keeps its tab, so that the positions hold for a
// program that splits the line.
void print_option_table(std::FILE* out) {
  for (const OptionRow& s : option_table()) {
    std::string commands;
    // Tries the command numbers from 0 to kCommands - 1 against the row's mask, so the commands
    // must be numbered without gaps. The names are joined by commas.
    for (int c = 0; c < kCommands; ++c)
      if (takes_option(s, static_cast<Command>(c)))
        commands += (commands.empty() ? "" : ",") + std::string(command_name(static_cast<Command>(c)));
    std::string values;
    // Choices are listed as "colour|grey" and number ranges as "8000..192000". For the other kinds
    // the field stays empty.
    if (s.kind == OptionKind::kChoice) {
      for (const std::string& c : s.choices) values += (values.empty() ? "" : "|") + c;
    } else if (s.kind == OptionKind::kInteger || s.kind == OptionKind::kDecimal) {
      values = num(s.lo) + ".." + num(s.hi);
    }
    // Works on a copy because the table is const. The line breaks meant for the help screen become
    // spaces, as one inside a field would split the row over two lines.
    std::string help = s.help;
    for (char& c : help)
      if (c == '\n') c = ' ';
    std::fprintf(out, "%s\t%s\t%s\t%s\t%s\t%s\t%s\n", s.name.c_str(), s.alias.c_str(), s.arg.c_str(),
                 section_name(s.section), commands.c_str(), values.c_str(), help.c_str());
  }
}
