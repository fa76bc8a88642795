#include "app/options.h"

#include <string_view>
#include <vector>

#include "app/option_table.h"
#include "console/station_keys.h"
#include "platform/ptt/gpio_ptt.h"
#include "version.h"

namespace {

// The column where --help's descriptions start.
constexpr size_t kHelpColumn = 21;

std::string help_lines(OptionSection section) {
  const std::string heading = section_heading(section);
  std::string out = heading.empty() ? "" : heading + "\n";
  for (const OptionRow& s : option_table()) {
    if (s.section != section) continue;
    std::string line = "  " + s.name + (s.arg.empty() ? "" : " " + s.arg);
    line.append(line.size() + 2 <= kHelpColumn ? kHelpColumn - line.size() : 2, ' ');
    for (const char c : s.help) line += c == '\n' ? "\n" + std::string(kHelpColumn, ' ') : std::string(1, c);
    out += line + "\n";
  }
  return out;
}

}  // namespace

bool parse_options(int argc, const char* const* argv, Options& o, std::string& error) {
  if (!parse_command_line(argc, argv, o, error)) return false;
  if (o.command == Command::kHelp || o.command == Command::kVersion || o.command == Command::kHelpOptions ||
      o.command == Command::kListDevices)
    return true;
  return check_options(o, error);
}

bool parse_command_line(int argc, const char* const* argv, Options& o, std::string& error) {
  int i = 1;
  if (i < argc) {
    const std::string_view first = argv[i];
    if (first == "send") {
      o.command = Command::kSend;
      ++i;
    } else if (first == "render-vgm") {
      o.command = Command::kRenderVgm;
      ++i;
    }
  }
  std::vector<std::string> positional;
  bool options_ended = false;
  for (; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (!options_ended && a == "--") {
      options_ended = true;
      continue;
    }
    if (!options_ended && a.size() > 1 && a[0] == '-') {
      // --name=value: the value joined to a long option's name.
      const size_t eq = a.starts_with("--") ? a.find('=') : std::string_view::npos;
      const std::string name(a.substr(0, eq));
      const OptionRow* row = find_option(name, o.command);
      if (!row) {
        error = "unknown option '" + name + "'";
        return false;
      }
      const bool takes_value = !row->arg.empty();
      std::string value;
      if (eq != std::string_view::npos) {
        if (!takes_value) {
          error = name + " takes no value";
          return false;
        }
        value = std::string(a.substr(eq + 1));
      } else if (takes_value) {
        if (i + 1 >= argc) {
          error = name + " needs a value";
          return false;
        }
        value = argv[++i];
      }
      if (!apply_option(*row, value, o, error)) return false;
      if (row->kind == OptionKind::kCommand) return true;
      o.origin[row->name] = "command line";
      continue;
    }
    if (o.command == Command::kConsole || (o.command == Command::kRenderVgm && positional.size() == 2)) {
      error = "unexpected argument '" + std::string(a) + "'";
      return false;
    }
    positional.emplace_back(a);
  }
  if (o.command == Command::kSend) {
    // "-" alone, or no text at all, is standard input; several texts are
    // one, as the shell split it.
    o.text_given = !positional.empty() && !(positional.size() == 1 && positional[0] == "-");
    for (size_t k = 0; o.text_given && k < positional.size(); ++k) o.text += (k ? " " : "") + positional[k];
  }
  if (o.command == Command::kRenderVgm) {
    if (positional.size() != 2) {
      error = "render-vgm needs IN.vgm and OUT.wav";
      return false;
    }
    o.vgm_in = positional[0];
    o.vgm_out = positional[1];
  }
  return true;
}

bool keys_transmitter(const Options& o) { return o.ptt.method != ptt::PttMethod::kNone; }

bool check_options(const Options& o, std::string& error) {
  const bool serial = o.ptt.method == ptt::PttMethod::kRts || o.ptt.method == ptt::PttMethod::kDtr;
  const bool line = serial || o.ptt.method == ptt::PttMethod::kCm108 || o.ptt.method == ptt::PttMethod::kGpio;
  if (o.rig_given && o.ptt.method != ptt::PttMethod::kHamlib) {
    error = "--rig and --rig-port need --ptt hamlib";
    return false;
  }
  if ((!o.ptt.serial_port.empty() || o.ptt.invert) && !line) {
    error = "--ptt-port and --ptt-invert need --ptt rts, dtr, cm108 or gpio";
    return false;
  }
  if (!o.ptt.log_path.empty() && o.ptt.method == ptt::PttMethod::kNone) {
    error = "--ptt-log needs a keying method (--ptt hamlib, rts, dtr, cm108 or gpio)";
    return false;
  }
  if (serial && o.ptt.serial_port.empty()) {
    error = "--ptt rts and --ptt dtr need --ptt-port DEVICE";
    return false;
  }
  std::string gpio_chip, gpio_line;
  if (o.ptt.method == ptt::PttMethod::kGpio && !ptt::split_gpio_port(o.ptt.serial_port, gpio_chip, gpio_line)) {
    error = "--ptt gpio needs --ptt-port CHIP:LINE, e.g. gpiochip0:17";
    return false;
  }
  if (o.cm108_gpio_given && o.ptt.method != ptt::PttMethod::kCm108) {
    error = "--ptt-gpio needs --ptt cm108";
    return false;
  }
  if (o.no_device && keys_transmitter(o)) {
    error = "--no-device cannot go with a keying --ptt: the keyed transmitter needs the signal on the sound card";
    return false;
  }
  return true;
}

std::string help_text(const std::string& example_device) {
  const std::string device = example_device.empty() ? std::string("USB Audio") : example_device;
  return "mthell " MTHELL_VERSION
         " - keyboard-to-air Concurrent MT Hell transmitter\n"
         "\n"
         "Usage:\n"
         "  mthell [options]                    the transmitter console\n"
         "  mthell send [options] [TEXT...|-]   send TEXT (or standard input), no console\n"
         "  mthell render-vgm IN.vgm OUT.wav    play a register capture through the chip emulation\n"
         "  mthell monitor [options] [FILE]     the receive tape alone, from an input or a recording\n"
         "  mthell decode [options] FILE|-      print the text of a recording (mthell decode --help)\n"
         "\n" +
         help_lines(OptionSection::kGeneral) + "\n" + help_lines(OptionSection::kAudio) + "\n" +
         help_lines(OptionSection::kKeying) + "\n" + help_lines(OptionSection::kConsole) + "\n" +
         help_lines(OptionSection::kSend) + "\n" + help_lines(OptionSection::kSettings) +
         "\n"
         "send takes several TEXTs as one, a space between them; '-' alone or no TEXT\n"
         "sends standard input as it arrives, keyed for as long as it keeps coming. A\n"
         "line end goes out as a space; what MT Hell has no glyph for is left out.\n"
         "\n"
         "A keying --ptt (any but none and vox) plays the signal on the sound card,\n"
         "besides any files.\n"
         "\n"
         "Console keys beyond F2..F9, Esc and Backspace:\n"
         "  " + kAbortKeyName + "              stop what is being sent now and empty the buffer\n"
         "  PgUp, PgDn          the level 1 dB up or down, at once (also during F5)\n"
         "  Tab                 the other station's call, for <CALL>\n"
         "  F1 F11 F12, Shift+F1..F12   send their macros\n"
         "\n"
         "monitor [--rx-device NAME | FILE]: the receive tape on the whole terminal, from\n"
         "an input (default: the default input) or a WAV/FLAC recording; Esc ends it.\n"
         "  --speed 1-4, --lsb, --big   the receive setting to start with\n"
         "  --png FILE          paint what is received as a waterfall picture\n"
         "  --fast              read a recording as fast as the CPU allows\n"
         "  --keys, --screen    as in the console; the screen is $COLUMNS x $LINES (80x25)\n"
         "\n"
         "Receive tape keys (console with --rx-device, and monitor):\n"
         "  Up, Down            the band a tenth of the tone spacing up or down\n"
         "  Home                the band on the strongest signal from 300 to 3000 Hz\n"
         "  End                 the band back on the grid\n"
         "  Left, Right         the receive speed setting down or up\n"
         "  Ins, Del            receive USB/LSB, Normal/Big Text Mode\n"
         "  F10                 transmit screen or tape, in a terminal of under 38 rows\n"
         "\n"
         "Key scripts (at most 1 MiB): characters type themselves; <F1>..<F12>,\n"
         "<S-F1>..<S-F12>, <Esc>, <BS>, <Enter>, <Tab>, <PgUp>, <PgDn>, <0xHHHH> (any\n"
         "key code; Ctrl-X is <0x2D18>), << (a literal <), <wait MS>, <snap>.\n"
         "\n"
         "Example:\n"
         "  mthell --device \"" +
         device +
         "\" --level -6 --wav session.wav\n"
         "  mthell --ptt hamlib --rig 2 --rig-port localhost:4532\n"
         "\n"
         "Exit status: 1 after Esc in the console, 0 after send, render-vgm and monitor,\n"
         "1 when render-vgm cannot play IN or monitor cannot read FILE, 2 for a usage\n"
         "error (an output that cannot be created among them), 3 when the input ends\n"
         "at the call sign prompt, 4 when an output (--wav, --capture, --png,\n"
         "--screen, --ptt-log, render-vgm's OUT) could not be written to the end: each\n"
         "is named on stderr with its cause, and what it holds stays valid; 5 when send\n"
         "cannot have the sound card or the PTT it needs (nothing is sent); 6 when the\n"
         "rig did not confirm PTT off at the end (the transmitter may be left keyed:\n"
         "unkey it by hand), in the console too; 7 when the --ptt-timeout ended send;\n"
         "128+N after signal N.\n";
}
