/*
 * Turns the command line into an Options, refuses combinations that cannot work together, and
 * writes the help text of each command. Parsing looks up each option in the option table for the
 * command in force, lets the row's setter store the value, and hands the leftover words to the
 * command as operands. The cross-option rules run after that, on the finished Options, so the
 * order in which options were typed does not matter to them. Failures come back as false with a
 * one-line message in `error`. The last functions compare the receive tape's current look with the
 * one the options gave and word the difference for reuse.
 */
#include "app/options.h"

#include <string_view>
#include <vector>

#include "app/option_table.h"
#include "console/station_keys.h"
#include "platform/ptt/gpio_ptt.h"
#include "version.h"

namespace {

// The words that name a command; the console is the program without one.
constexpr struct {
  // The console has no entry, so typing "console" as a command is not recognised: the word ends up
  // as an operand, and the console refuses operands with "unexpected argument 'console'".
  const char* word;
  Command command;
} kCommandWords[] = {
    {"send", Command::kSend},
    {"render-vgm", Command::kRenderVgm},
    {"monitor", Command::kMonitor},
    {"decode", Command::kDecode},
};

// "the console" or the command's name, as a message names it.
std::string command_said(Command command) {
  // command_name() yields a bare "console" for the default command, which would read oddly at the
  // start of a message such as "the console does not take --x".
  return command == Command::kConsole ? "the console" : command_name(command);
}

// The operands after the options: what each command does with them.
bool take_operands(const std::vector<std::string>& operands, Options& o, std::string& error) {
  // Writes `error` itself when there are too many, so callers just return false. The operand named
  // is the first surplus one: with n = 1 and three operands, operands[1] is reported.
  auto at_most = [&](size_t n) {
    if (operands.size() <= n) return true;
    error = "unexpected argument '" + operands[n] + "'";
    return false;
  };
  switch (o.command) {
    case Command::kConsole:
      return at_most(0);
    case Command::kSend:
      // "-" alone, or no text at all, is standard input; several texts are
      // one, as the shell split it.
      o.text_given = !operands.empty() && !(operands.size() == 1 && operands[0] == "-");
      // The operands CQ, DE and G4ABC become "CQ DE G4ABC". With text_given false the loop never
      // runs and o.text stays as it was. A "-" among other words is ordinary text, since only a
      // lone one means standard input.
      for (size_t k = 0; o.text_given && k < operands.size(); ++k) o.text += (k ? " " : "") + operands[k];
      return true;
    case Command::kRenderVgm:
      // Too many and too few get different messages: a third name is called unexpected here, while
      // none or one falls through to the reminder of what the command needs.
      if (!at_most(2)) return false;
      if (operands.size() != 2) {
        error = "render-vgm needs IN.vgm and OUT.wav";
        return false;
      }
      o.vgm_in = operands[0];
      o.vgm_out = operands[1];
      return true;
    case Command::kMonitor:
      if (!at_most(1)) return false;
      // Without an operand input_path is left alone, and check_options() relies on its being empty
      // to tell an input device from a recording.
      if (!operands.empty()) o.input_path = operands[0];
      return true;
    case Command::kDecode:
      if (!at_most(1)) return false;
      if (operands.empty()) {
        error = "decode needs a recording to read (a file, or - for standard input)";
        return false;
      }
      o.input_path = operands[0];
      return true;
  }
  return true;
}

}  // namespace

// The combination rules are skipped when an option has set another action than running, so a
// request such as --help is answered even beside options that would conflict.
bool parse_options(int argc, const char* const* argv, Options& o, std::string& error) {
  if (!parse_command_line(argc, argv, o, error)) return false;
  if (o.action != Action::kRun) return true;
  return check_options(o, error);
}

// Options are applied one by one as they are met, so after a failure `o` holds whatever came
// before the offending argument and should not be used to run.
bool parse_command_line(int argc, const char* const* argv, Options& o, std::string& error) {
  int i = 1;
  if (i < argc) {
    for (const auto& c : kCommandWords)
      if (std::string_view(argv[i]) == c.word) {
        o.command = c.command;
        ++i;
      }
  }
  std::vector<std::string> operands;
  bool options_ended = false;
  for (; i < argc; ++i) {
    const std::string_view a = argv[i];
    // After the first "--" everything is an operand, even words starting with '-', and a second
    // "--" too. That is how text beginning with a dash can be sent.
    if (!options_ended && a == "--") {
      options_ended = true;
      continue;
    }
    // The size test lets a lone "-" through as an operand, because send and decode read it as
    // standard input.
    if (!options_ended && a.size() > 1 && a[0] == '-') {
      // --name=value: the value joined to a long option's name.
      const size_t eq = a.starts_with("--") ? a.find('=') : std::string_view::npos;
      const std::string name(a.substr(0, eq));
      // The lookup depends on the command, as two rows may share a name for different commands.
      // The command word therefore has to be settled before the first option is looked up.
      const OptionRow* row = find_option(name, o.command);
      if (!row) {
        // any_option() ignores the command, which separates an option that belongs to some other
        // command from one that is not in the table at all.
        error = any_option(name) ? command_said(o.command) + " does not take " + name
                                 : "unknown option '" + name + "'";
        return false;
      }
      // The row's argument name doubles as the test for a value, so a row that needs one must have
      // a non-empty `arg`, or its value would be taken for an operand.
      const bool takes_value = !row->arg.empty();
      std::string value;
      if (eq != std::string_view::npos) {
        if (!takes_value) {
          error = name + " takes no value";
          return false;
        }
        // Only the first '=' splits, so --name=a=b gives the value "a=b", and --name= passes an
        // empty value on to apply_option() for it to judge.
        value = std::string(a.substr(eq + 1));
      } else if (takes_value) {
        if (i + 1 >= argc) {
          error = name + " needs a value";
          return false;
        }
        // The next argument is taken whatever it looks like, so "--level -6" works without an '='.
        // The increment keeps the loop from reading the value again as an option or operand.
        value = argv[++i];
      }
      if (!apply_option(*row, value, o, error)) return false;
      // Returning here skips the remaining arguments and the operand checks: "decode --help" gets
      // its help instead of a complaint about the absent recording.
      if (row->kind == OptionKind::kCommand) return true;
      // Recorded under the row's main name even when the alias was typed, so a lookup such as the
      // one for "--rx-device" in check_options() needs one spelling only.
      o.origin[row->name] = "command line";
      continue;
    }
    operands.emplace_back(a);
  }
  // Operands wait until all options are read, so the two may be mixed freely: "decode FILE --raw
  // 48000" works like the reverse order.
  return take_operands(operands, o, error);
}

bool keys_transmitter(const Options& o) { return o.ptt.method != ptt::PttMethod::kNone; }

// Reads `o` without changing it and reports the first broken rule only. The order decides which
// message a command line with several conflicts gets.
bool check_options(const Options& o, std::string& error) {
  const bool serial = o.ptt.method == ptt::PttMethod::kRts || o.ptt.method == ptt::PttMethod::kDtr;
  // `line` covers the methods that use --ptt-port and --ptt-invert, `serial` the two among them
  // that cannot do without a port. cm108 may leave the port out as far as these checks go, and
  // gpio has a format check of its own.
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
  // The two parts of the port are thrown away; the call is made only to learn whether the text
  // splits into a chip and a line.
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
  // The origin map shows whether the device option was given at all, which the input path cannot
  // tell.
  if (o.command == Command::kMonitor && o.origin.count("--rx-device") && !o.input_path.empty()) {
    error = "monitor takes --rx-device NAME or a FILE, not both";
    return false;
  }
  // Sideband and Big Text Mode only mean something as part of a locked setting, so either needs a
  // speed. Console and monitor share the rx_ fields but spell the options differently, hence the
  // two wordings.
  if ((o.command == Command::kConsole || o.command == Command::kMonitor) && !o.rx_speed_given && (o.rx_lsb || o.rx_big)) {
    const char* speed = o.command == Command::kMonitor ? "--speed" : "--rx-speed";
    error = std::string(o.command == Command::kMonitor ? "--lsb and --big" : "--rx-lsb and --rx-big") + " go with " +
            speed + " (they lock the receive setting); without them the setting is found per transmission";
    return false;
  }
  if (o.command == Command::kDecode && o.speed_given && o.auto_given) {
    error = "--speed and --auto exclude each other";
    return false;
  }
  // A speed together with --auto was refused above, so this catches --lsb or --big both with
  // --auto and with neither of the two given.
  if (o.command == Command::kDecode && !o.speed_given && (o.lsb || o.big)) {
    error = "--lsb and --big go with --speed; --auto finds the sideband and Big Text Mode itself";
    return false;
  }
  return true;
}

namespace {

// The tape's keys, as the console's help and monitor's list them.
const std::string kTapeKeysHelp =
    "  Up, Down            the band a tenth of the tone spacing up or down\n"
    "  Home                the band on the strongest signal from 300 to 3000 Hz\n"
    "  End                 the band back on the receive grid\n"
    "  Left, Right         the receive speed setting down or up, locked\n"
    "  Ins, Del            receive USB/LSB, Normal/Big Text Mode, locked\n"
    "  Ctrl-R              the setting found per transmission again\n"
    "  Ctrl-F              the automatic frequency control on or off\n"
    "  Ctrl-P, Ctrl-N      the decoded lines a row back or forward\n"
    "  Ctrl-T              the tape's picture into mthell-YYYYMMDD-HHMMSSZ.png\n"
    "  Ctrl-U, Ctrl-D      the tape's brightness a step up or down\n"
    "  Ctrl-K, Ctrl-Y      the tape's contrast a step up or down\n";

// The device name is used only in the example near the end, with "USB Audio" standing in when the
// caller has none to offer.
std::string console_help(const std::string& example_device) {
  const std::string device = example_device.empty() ? std::string("USB Audio") : example_device;
  // MTHELL_VERSION has to be a string literal, since it is joined to its neighbours by the
  // compiler and not by '+'. The same goes for each run of lines up to the next '+', where a
  // std::string must take part.
  return "mthell " MTHELL_VERSION
         " - keyboard-to-air Concurrent MT Hell transmitter\n"
         "\n"
         "Usage:\n"
         "  mthell [options]                    the transmitter console\n"
         "  mthell send [options] [TEXT...|-]   send TEXT (or standard input), no console\n"
         "  mthell render-vgm IN.vgm OUT.wav    play a register capture through the chip emulation\n"
         "  mthell monitor [options] [FILE]     the receive tape alone, from an input or a recording\n"
         "  mthell decode [options] FILE|-      print the text of a recording\n"
         "Each command lists its own options: mthell COMMAND --help.\n"
         "\n" +
         option_help(Command::kConsole) +
         "A keying --ptt (any but none and vox) plays the signal on the sound card,\n"
         "besides any files.\n"
         "\n"
         "Console keys beyond F2..F9, Esc and Backspace:\n"
         "  " + kAbortKeyName + "              stop what is being sent now and empty the buffer\n"
         "  PgUp, PgDn          the level 1 dB up or down, at once (also during F5)\n"
         "  Tab                 the other station's call, for <CALL>\n"
         "  " + kLogKeyName + "              log the contact with it (--log), RST sent and received\n"
         "  F1 F11 F12, Shift+F1..F12   send their macros\n"
         "\n"
         "Receive tape keys (console with --rx-device, and monitor):\n" +
         kTapeKeysHelp +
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

std::string send_help() {
  return "usage: mthell send [options] [TEXT...|-]\n"
         "Sends TEXT without the console, then ends. Several TEXTs go out as one, a\n"
         "space between them; '-' alone or no TEXT sends standard input as it arrives,\n"
         "keyed for as long as it keeps coming. A line end goes out as a space; what\n"
         "MT Hell has no glyph for is left out.\n"
         "\n" +
         option_help(Command::kSend) +
         "A keying --ptt (any but none and vox) plays the signal on the sound card,\n"
         "besides any files.\n"
         "\n"
         "Example: mthell send --speed 2 --ptt hamlib --rig 2 CQ CQ DE G4ABC\n"
         "\n"
         "Exit status: 0 when sent, 2 for a usage error, 4 when an output could not be\n"
         "written to the end, 5 when the sound card or the PTT it needs cannot be had\n"
         "(nothing is sent), 128+N after signal N.\n";
}

std::string render_vgm_help() {
  return "usage: mthell render-vgm [--rate HZ] IN.vgm OUT.wav\n"
         "Plays a VGM register capture (--capture, or any OPL2 VGM file) through the\n"
         "chip emulation into a WAV file.\n"
         "\n" +
         option_help(Command::kRenderVgm) +
         "Exit status: 0 when played, 1 when IN cannot be played, 2 for a usage error\n"
         "(OUT cannot be created among them), 4 when OUT could not be written to the end.\n";
}

// The key list is the same string the console's help prints, so a changed tape key is edited in
// one place for both.
std::string monitor_help() {
  return "usage: mthell monitor [--rx-device NAME | FILE] [options]\n"
         "The receive tape on the whole terminal, from an input (default: the default\n"
         "input) or a WAV/FLAC recording; Esc ends it. Without a terminal (--keys, or\n"
         "--screen or --png) its screen is $COLUMNS x $LINES (80x25 unless set).\n"
         "\n" +
         option_help(Command::kMonitor) +
         "Receive tape keys:\n" +
         kTapeKeysHelp +
         "\n"
         "Exit status: 0 at the end, 1 when FILE cannot be read, 2 for a usage error.\n";
}

std::string decode_help() {
  return "usage: mthell decode [--speed 1-4 [--lsb] [--big] | --auto] [--offset-range HZ]\n"
         "                     [--tone-base HZ] [--stats] [--raw HZ] FILE|-\n"
         "Reads MT Hell from a recording and prints its text, a line per transmission\n"
         "(more than 5 s without signal ends a line, and so does a shorter pause before\n"
         "another station, whose answer is read in its own setting), as it decodes.\n"
         "FILE is a WAV, FLAC or any sound file libsndfile reads, its channels\n"
         "averaged; - is standard input; a FIFO or a pipe is read as it arrives.\n"
         "One keyed tone with Morse timing (a CW identification) is read as Morse, on\n"
         "a line that starts \"[CW] \".\n"
         "A signal heard off the grid past --offset-range is named on stderr.\n"
         "\n" +
         option_help(Command::kDecode) +
         "Example: arecord -f S16_LE -r 48000 -c 1 -t raw | mthell decode --raw 48000 --speed 2 -\n"
         "\n"
         "Exit status: 0 when the input was read to its end, 1 when it cannot be read,\n"
         "2 for a usage error.\n";
}

}  // namespace

std::string help_text(Command command, const std::string& example_device) {
  switch (command) {
    case Command::kConsole:
      return console_help(example_device);
    case Command::kSend:
      return send_help();
    case Command::kRenderVgm:
      return render_vgm_help();
    case Command::kMonitor:
      return monitor_help();
    case Command::kDecode:
      return decode_help();
  }
  // Reached only for a value outside the enumerators. Leaving out a default case lets compilers
  // warn when a new command has no help here.
  return console_help(example_device);
}

// The braces fill TapeLook by position, so brightness, contrast and palette must stay in the order
// its fields are declared.
receive::TapeLook tape_look(const Options& o) {
  return {o.tape_brightness, o.tape_contrast, o.tape_grey ? receive::TapePalette::kGrey : receive::TapePalette::kColour};
}

// Returns an empty string when brightness and contrast are back at the values given, even if they
// were changed in between. The palette is not compared.
std::string tape_look_to_keep(const receive::TapeLook& now, const Options& o) {
  const receive::TapeLook given = tape_look(o);
  const bool settings_file = o.command == Command::kConsole;
  std::string said;
  // From 0 and 0 to 2 and 3, the console yields "tape-brightness = 2, tape-contrast = 3", and
  // other commands "--tape-brightness 2 --tape-contrast 3", ready to paste. The separator goes in
  // only before a second entry.
  auto add = [&](const char* name, int step) {
    if (!said.empty()) said += settings_file ? ", " : " ";
    said += settings_file ? std::string(name) + " = " + std::to_string(step)
                          : "--" + std::string(name) + " " + std::to_string(step);
  };
  if (now.brightness != given.brightness) add("tape-brightness", now.brightness);
  if (now.contrast != given.contrast) add("tape-contrast", now.contrast);
  if (said.empty()) return "";
  return std::string("the tape's look of this run, ") + (settings_file ? "for the settings file: " : "to give again: ") +
         said;
}
