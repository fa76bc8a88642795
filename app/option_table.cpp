#include "app/option_table.h"

#include <array>
#include <charconv>
#include <utility>
#include <cstdlib>
#include <string_view>

#include "console/callsign.h"
#include "console/macros.h"
#include "mthell/tone_grid.h"
#include "platform/audio/wav_sink.h"
#include "platform/audio_latency.h"
#include "platform/opl2/chip_rate.h"
#include "platform/ptt/ptt_settings.h"
#include "platform/sample_clock.h"

namespace {

// The sample rates --rate offers: the common ones a recording is played at.
constexpr long kMinRateOptionHz = 8000;
constexpr long kMaxRateOptionHz = 192000;
constexpr long kMaxRigModel = 99999999;

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

std::string range_ms(long lo, long hi) { return num(lo) + " to " + num(hi) + " ms"; }

using Setter = void (*)(Options&, const std::string&, double);
using Getter = std::string (*)(const Options&);

// One setter and one getter per macro key, the key's slot built in.
template <size_t... Slot>
constexpr std::array<Setter, sizeof...(Slot)> macro_setters(std::index_sequence<Slot...>) {
  return {[](Options& o, const std::string& v, double) { o.macros[Slot] = v; }...};
}
template <size_t... Slot>
constexpr std::array<Getter, sizeof...(Slot)> macro_getters(std::index_sequence<Slot...>) {
  return {[](const Options& o) { return o.macros[Slot]; }...};
}
constexpr auto kMacroSetters = macro_setters(std::make_index_sequence<kMacroKeys>{});
constexpr auto kMacroGetters = macro_getters(std::make_index_sequence<kMacroKeys>{});

std::string yes_no(bool b) { return b ? "true" : "false"; }

// What --show-config shows for the options that are no macro.
void add_getters(std::vector<OptionRow>& t) {
  auto get = [&](const char* name, Getter g) {
    for (OptionRow& s : t)
      if (s.name == name) s.get = g;
  };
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
}

OptionRow command(const char* name, const char* alias, OptionSection section, const char* help, Setter set) {
  OptionRow s;
  s.name = name;
  s.alias = alias;
  s.kind = OptionKind::kCommand;
  s.section = section;
  s.help = help;
  s.set = set;
  return s;
}

std::vector<OptionRow> build_table() {
  using K = OptionKind;
  using S = OptionSection;
  std::vector<OptionRow> t;
  auto add = [&](OptionRow s) -> OptionRow& { return t.emplace_back(std::move(s)); };
  auto flag = [&](const char* name, S section, const char* help, Setter set) {
    OptionRow s;
    s.name = name;
    s.kind = K::kFlag;
    s.section = section;
    s.help = help;
    s.set = set;
    add(std::move(s));
  };
  auto text = [&](const char* name, const char* arg, S section, const char* help, Setter set) {
    OptionRow s;
    s.name = name;
    s.arg = arg;
    s.kind = K::kText;
    s.section = section;
    s.help = help;
    s.set = set;
    add(std::move(s));
  };
  auto file = [&](const char* name, const char* arg, S section, const char* help, Setter set) {
    OptionRow s;
    s.name = name;
    s.arg = arg;
    s.kind = K::kFile;
    s.section = section;
    s.help = help;
    s.set = set;
    add(std::move(s));
  };
  auto number = [&](const char* name, const char* arg, S section, K kind, double lo, double hi, std::string takes,
                    std::string help, Setter set) {
    OptionRow s;
    s.name = name;
    s.arg = arg;
    s.kind = kind;
    s.section = section;
    s.lo = lo;
    s.hi = hi;
    s.takes = std::move(takes);
    s.help = std::move(help);
    s.set = set;
    add(std::move(s));
  };

  // Options that run a command of their own; parsing stops at them.
  add(command("--help", "-h", S::kGeneral, "show this help and exit",
              [](Options& o, const std::string&, double) { o.command = Command::kHelp; }));
  add(command("--version", "", S::kGeneral, "show the version and exit",
              [](Options& o, const std::string&, double) { o.command = Command::kVersion; }));
  add(command("--help-options", "", S::kGeneral, "list the options as a table, one a line, and exit",
              [](Options& o, const std::string&, double) { o.command = Command::kHelpOptions; }));

  text("--device", "NAME", S::kAudio, "sound card to play on (a name or a unique part of it)",
       [](Options& o, const std::string& v, double) { o.device = v; });
  flag("--no-device", S::kAudio, "no live audio (files only, or silence paced by the clock)",
       [](Options& o, const std::string&, double) { o.no_device = true; });
  add(command("--list-devices", "", S::kAudio, "list the sound output and input devices and exit",
              [](Options& o, const std::string&, double) { o.command = Command::kListDevices; }));
  number("--latency", "MS", S::kAudio, K::kInteger, platform::kMinLatencyMs, platform::kMaxLatencyMs,
         range_ms(platform::kMinLatencyMs, platform::kMaxLatencyMs),
         "audio queued ahead of the air, " + num(platform::kMinLatencyMs) + " to " + num(platform::kMaxLatencyMs) +
             " (default " + num(platform::kDefaultLatencyMs) + ")",
         [](Options& o, const std::string&, double n) { o.latency_ms = static_cast<int>(n); });
  number("--level", "DB", S::kAudio, K::kDecimal, platform::kMinLevelDb, 0.0,
         "0 down to " + num(platform::kMinLevelDb) + " dB",
         "transmit level, 0 down to " + num(platform::kMinLevelDb) + " dB (default 0)",
         [](Options& o, const std::string&, double n) { o.level_db = n; });
  file("--wav", "FILE", S::kAudio, "record everything the chip sounds",
       [](Options& o, const std::string& v, double) { o.wav_path = v; });
  number("--rate", "HZ", S::kAudio, K::kInteger, kMinRateOptionHz, kMaxRateOptionHz,
         "a sample rate from " + num(kMinRateOptionHz) + " to " + num(kMaxRateOptionHz) + " Hz",
         "sample rate of --wav (default " + num(audio::kDefaultWavRateHz) + "; the chip's is " +
             num(opl2::kSampleRateHz) + ")",
         [](Options& o, const std::string&, double n) { o.wav_rate_hz = static_cast<uint32_t>(n); });
  file("--capture", "FILE", S::kAudio, "record every chip register write as a VGM file",
       [](Options& o, const std::string& v, double) { o.capture_path = v; });
  file("--png", "FILE", S::kAudio, "paint the signal as a receiving station's waterfall",
       [](Options& o, const std::string& v, double) { o.png_path = v; });
  flag("--no-chip", S::kAudio, "run with no FM chip answering",
       [](Options& o, const std::string&, double) { o.no_chip = true; });
  flag("--realtime", S::kAudio, "keep to real time even when only files or a script are used",
       [](Options& o, const std::string&, double) { o.realtime = true; });

  {
    OptionRow s;
    s.name = "--ptt";
    s.arg = "METHOD";
    s.kind = K::kChoice;
    s.section = S::kKeying;
    // VOX: the rig keys itself on the audio, so nothing keys it here.
    s.choices = {"none", "vox", "hamlib", "rts", "dtr", "cm108", "gpio"};
    s.takes = "none, vox, hamlib, rts, dtr, cm108 or gpio";
    s.help =
        "none or vox (default: the rig keys itself), hamlib (CAT),\n"
        "rts or dtr (a serial port's line), cm108 (a USB sound\n"
        "card's GPIO pin), gpio (a GPIO line of this computer)";
    s.set = [](Options& o, const std::string&, double i) {
      static constexpr ptt::PttMethod kMethods[] = {ptt::PttMethod::kNone,  ptt::PttMethod::kNone,
                                                    ptt::PttMethod::kHamlib, ptt::PttMethod::kRts,
                                                    ptt::PttMethod::kDtr,   ptt::PttMethod::kCm108,
                                                    ptt::PttMethod::kGpio};
      o.ptt.method = kMethods[static_cast<int>(i)];
    };
    add(std::move(s));
  }
  number("--rig", "MODEL", S::kKeying, K::kInteger, 1, kMaxRigModel, "a Hamlib rig model number (rigctl -l lists them)",
         "Hamlib rig model (default " + num(ptt::kDefaultRigModel) + ": a rigctld, see rigctl -l)",
         [](Options& o, const std::string&, double n) {
           o.ptt.rig_model = static_cast<int>(n);
           o.rig_given = true;
         });
  text("--rig-port", "PORT", S::kKeying,
       "the rig's serial device, or host:port of rigctld\n"
       "(default localhost:4532 for model 2)",
       [](Options& o, const std::string& v, double) {
         o.ptt.rig_port = v;
         o.rig_given = true;
       });
  text("--ptt-port", "DEVICE", S::kKeying,
       "serial device for rts or dtr, e.g. /dev/ttyUSB0; hidraw\n"
       "node for cm108 (default: found on the USB bus);\n"
       "CHIP:LINE for gpio, e.g. gpiochip0:17",
       [](Options& o, const std::string& v, double) { o.ptt.serial_port = v; });
  number("--ptt-gpio", "N", S::kKeying, K::kInteger, 1, ptt::kCm108Gpios,
         "a CM108 GPIO pin from 1 to " + num(ptt::kCm108Gpios),
         "cm108: the GPIO pin that keys, 1 to " + num(ptt::kCm108Gpios) + " (default " +
             num(ptt::kDefaultCm108Gpio) + ")",
         [](Options& o, const std::string&, double n) {
           o.ptt.cm108_gpio = static_cast<int>(n);
           o.cm108_gpio_given = true;
         });
  flag("--ptt-invert", S::kKeying,
       "the cleared serial line (rts, dtr) or the low pin (cm108,\n"
       "gpio) keys the rig",
       [](Options& o, const std::string&, double) { o.ptt.invert = true; });
  number("--ptt-lead", "MS", S::kKeying, K::kInteger, 0, ptt::kMaxLeadMs, range_ms(0, ptt::kMaxLeadMs),
         "keyed this long before the signal starts (default " + num(ptt::kDefaultLeadMs) + ")",
         [](Options& o, const std::string&, double n) { o.ptt.lead_ms = static_cast<int>(n); });
  number("--ptt-tail", "MS", S::kKeying, K::kInteger, 0, ptt::kMaxTailMs, range_ms(0, ptt::kMaxTailMs),
         "keyed this long after the signal ends (default " + num(ptt::kDefaultTailMs) + ")",
         [](Options& o, const std::string&, double n) { o.ptt.tail_ms = static_cast<int>(n); });
  number("--ptt-hang", "MS", S::kKeying, K::kInteger, 0, ptt::kMaxHangMs, range_ms(0, ptt::kMaxHangMs),
         "stay keyed through pauses this long (default " + num(ptt::kDefaultHangMs) + ")",
         [](Options& o, const std::string&, double n) { o.ptt.hang_ms = static_cast<int>(n); });
  number("--ptt-watchdog", "MS", S::kKeying, K::kInteger, ptt::kMinWatchdogMs, ptt::kMaxWatchdogMs,
         range_ms(ptt::kMinWatchdogMs, ptt::kMaxWatchdogMs),
         "the guard unkeys a rig keyed by a program not heard from\n"
         "this long (stopped, hung; default " + num(ptt::kDefaultWatchdogMs) + ")",
         [](Options& o, const std::string&, double n) { o.ptt.watchdog_ms = static_cast<int>(n); });
  number("--ptt-timeout", "MIN", S::kKeying, K::kDecimal, 0, ptt::kMaxTimeoutMin,
         "0 to " + num(ptt::kMaxTimeoutMin) + " min",
         "end any single keying longer than this, 0 for none\n"
         "(default " + num(ptt::kDefaultTimeoutMin) + ")",
         [](Options& o, const std::string&, double n) { o.ptt.timeout_min = n; });
  file("--ptt-log", "FILE", S::kKeying, "write each PTT on and off with its program time",
       [](Options& o, const std::string& v, double) { o.ptt.log_path = v; });

  file("--keys", "FILE|-", S::kConsole, "take the keys from a script instead of the terminal",
       [](Options& o, const std::string& v, double) { o.keys_path = v; });
  file("--screen", "FILE", S::kConsole, "append the screen at each <snap> and at the end",
       [](Options& o, const std::string& v, double) { o.screen_path = v; });
  text("--rx-device", "NAME", S::kConsole,
       "the input with the rig's receive audio: its reply runs on a\n"
       "tape below the screen (38 rows or more), else on F10",
       [](Options& o, const std::string& v, double) { o.rx_device = v; });

  // The operator's station.
  text("--call", "CALL", S::kConsole,
       "our call sign for this run, before CALLSIGN.TXT (which it\n"
       "does not write); call = CALL in the settings file is used\n"
       "when there is no CALLSIGN.TXT",
       [](Options& o, const std::string& v, double) {
         o.call = v;
         for (char& c : o.call)
           if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
       });
  t.back().takes = "a call sign of letters, digits and '/', at most 9 characters (X stands for none)";
  t.back().accepts = [](const std::string& v) {
    if (v.empty() || v.size() >= static_cast<size_t>(kCallsignField) || v == "X" || v == "x") return false;
    std::string copy = v;
    return validate_callsign(copy.data());
  };
  for (int slot = 0; slot < kMacroKeys; ++slot) {
    std::string key = macro_key_name(slot);
    for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    OptionRow m;
    m.name = "--macro-" + key;
    m.arg = "TEXT";
    m.kind = K::kText;
    m.section = S::kConsole;
    std::string shown = macro_key_name(slot);
    if (shown.starts_with("S-")) shown = "Shift+" + shown.substr(2);
    m.help = "the text " + shown + " sends" +
             (slot == 0 ? std::string(", with the tags <MYCALL> <CALL>\n<UTC> <DATE> <FILE:path> <CWID>") : "");
    m.set = kMacroSetters[slot];
    m.get = kMacroGetters[slot];
    add(std::move(m));
  }
  number("--tone-base", "HZ", S::kAudio, K::kInteger, kMinToneBaseHz, kMaxToneBaseHz,
         num(kMinToneBaseHz) + " to " + num(kMaxToneBaseHz) + " Hz",
         "the grid's lowest tone and the CW identification's tone,\n" + num(kMinToneBaseHz) + " to " +
             num(kMaxToneBaseHz) + " Hz (default " + num(kGridBaseHz) + ")",
         [](Options& o, const std::string&, double n) { o.tone_base_hz = static_cast<int>(n); });
  text("--config", "FILE", S::kSettings,
       "the settings file (default $XDG_CONFIG_HOME/mthell/mthell.conf,\n"
       "that is ~/.config/mthell/mthell.conf)",
       [](Options& o, const std::string& v, double) { o.config_path = v; });
  flag("--show-config", S::kSettings, "print the settings in force, each with where it came from, and exit",
       [](Options& o, const std::string&, double) { o.show_config = true; });

  number("--speed", "1-4", S::kSend, K::kInteger, 1, kMaxSpeed, "a speed setting from 1 to " + num(kMaxSpeed),
         "speed setting (default 1)", [](Options& o, const std::string&, double n) { o.speed = static_cast<int>(n); });
  flag("--lsb", S::kSend, "LSB Mode (the tone grid turned over)",
       [](Options& o, const std::string&, double) { o.lsb = true; });
  flag("--big", S::kSend, "Big Text Mode (doubled column time)",
       [](Options& o, const std::string&, double) { o.big = true; });
  add_getters(t);
  return t;
}

bool taken_by(OptionSection section, Command command) {
  switch (section) {
    case OptionSection::kConsole:
      return command == Command::kConsole;
    case OptionSection::kSend:
      return command == Command::kSend;
    case OptionSection::kSettings:
      return command == Command::kConsole || command == Command::kSend;
    default:
      return true;
  }
}

bool parse_integer(std::string_view s, double lo, double hi, double& out) {
  long v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size() || v < lo || v > hi) return false;
  out = static_cast<double>(v);
  return true;
}

bool parse_decimal(const std::string& s, double lo, double hi, double& out) {
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (s.empty() || *end != '\0' || !(v >= lo && v <= hi)) return false;
  out = v;
  return true;
}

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
    case OptionSection::kSend:
      return "send";
    case OptionSection::kSettings:
      return "settings";
  }
  return "";
}

}  // namespace



const std::vector<OptionRow>& option_table() {
  static const std::vector<OptionRow> table = build_table();
  return table;
}

const OptionRow* find_option(const std::string& name, Command command) {
  for (const OptionRow& s : option_table())
    if ((s.name == name || (!s.alias.empty() && s.alias == name)) && taken_by(s.section, command)) return &s;
  return nullptr;
}

bool apply_option(const OptionRow& row, const std::string& value, Options& o, std::string& error) {
  double number = 0;
  bool ok = true;
  switch (row.kind) {
    case OptionKind::kCommand:
    case OptionKind::kFlag:
      break;
    case OptionKind::kText:
      ok = !row.accepts || row.accepts(value);
      break;
    case OptionKind::kFile:
      if (value.empty()) {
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
  row.set(o, value, number);
  return true;
}

const char* section_heading(OptionSection section) {
  switch (section) {
    case OptionSection::kGeneral:
      return "";
    case OptionSection::kAudio:
      return "Audio:";
    case OptionSection::kKeying:
      return "Transmitter keying (console and send):";
    case OptionSection::kConsole:
      return "Console:";
    case OptionSection::kSend:
      return "send:";
    case OptionSection::kSettings:
      return "Settings (also in the settings file, as NAME = VALUE without the dashes):";
  }
  return "";
}

void print_option_table(std::FILE* out) {
  for (const OptionRow& s : option_table()) {
    std::string values;
    if (s.kind == OptionKind::kChoice) {
      for (const std::string& c : s.choices) values += (values.empty() ? "" : "|") + c;
    } else if (s.kind == OptionKind::kInteger || s.kind == OptionKind::kDecimal) {
      values = num(s.lo) + ".." + num(s.hi);
    }
    std::string help = s.help;
    for (char& c : help)
      if (c == '\n') c = ' ';
    std::fprintf(out, "%s\t%s\t%s\t%s\t%s\t%s\n", s.name.c_str(), s.alias.c_str(), s.arg.c_str(),
                 section_name(s.section), values.c_str(), help.c_str());
  }
}
