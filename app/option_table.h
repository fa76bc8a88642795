#pragma once
// Every command-line option of every command in one table: its name, its
// argument, the values it takes, the commands that take it, its help line and
// what it sets. Parsing, each command's --help, the settings file's keys and
// the listing for the manual page and the shell completion (--help-options)
// all come from here, so an option's range is written once.
//
// A new option is one row in build_table() (option_table.cpp): the helper of
// its kind (flag, text, file, number) with its name, argument, section,
// commands, help and setter, a field in Options for what it sets, and a
// getter in add_getters() when --show-config should show it. The manual page
// defines it (tests check both).
#include <cstdio>
#include <string>
#include <vector>

#include "app/options.h"

// Which commands take an option: one bit per command, or'd together.
enum CommandSet : unsigned {
  kForConsole = 1u << static_cast<unsigned>(Command::kConsole),
  kForSend = 1u << static_cast<unsigned>(Command::kSend),
  kForRenderVgm = 1u << static_cast<unsigned>(Command::kRenderVgm),
  kForMonitor = 1u << static_cast<unsigned>(Command::kMonitor),
  kForDecode = 1u << static_cast<unsigned>(Command::kDecode),
  kForTransmit = kForConsole | kForSend,  // the commands that sound the chip
  kForEvery = kForConsole | kForSend | kForRenderVgm | kForMonitor | kForDecode,
};

// Where an option appears in a command's --help (its heading), and the
// section field of --help-options. Which commands take it is the row's
// `commands`, not its section.
enum class OptionSection {
  kGeneral,   // --help, --version, --help-options: no heading
  kAudio,     // the sound card and the files
  kKeying,    // the transmitter's keying
  kConsole,   // the operator's station
  kScript,    // a run from a key script, and its screens
  kMode,      // speed setting, sideband, Big Text Mode
  kReceive,   // reading a reply
  kSettings,  // the settings file
};

enum class OptionKind {
  kCommand,  // ends parsing and answers instead of the command (--help, --version)
  kFlag,     // no value
  kText,     // any text (a device, an address)
  kFile,     // a file name; an empty one would read as the option not given
  kInteger,  // a whole number in [lo, hi]
  kDecimal,  // a number in [lo, hi]
  kChoice,   // one of `choices`
};

struct OptionRow {
  std::string name;   // "--latency"
  std::string alias;  // another spelling ("-h"), or empty
  std::string arg;    // what --help shows for the value ("MS"); empty for none
  OptionKind kind = OptionKind::kFlag;
  OptionSection section = OptionSection::kGeneral;
  // The commands that take it (CommandSet bits). Two rows may share a name
  // when no command takes both: the same option with another help line (or
  // range) for other commands.
  unsigned commands = kForEvery;
  double lo = 0, hi = 0;             // kInteger, kDecimal
  std::vector<std::string> choices;  // kChoice
  // The values it takes, as the refusal of a bad one says ("--latency takes
  // 20 to 1000 ms, not '5'").
  std::string takes;
  // The help text; a '\n' starts a continuation line.
  std::string help;
  // Stores a value that has passed the checks: the text as given, and for a
  // number its value, for a choice its index in `choices`.
  void (*set)(Options& o, const std::string& text, double number) = nullptr;
  // kText: says yes only to the values it takes (nullptr: any text).
  bool (*accepts)(const std::string& text) = nullptr;
  // The value in force, as it would be written (--show-config); nullptr: not shown.
  std::string (*get)(const Options& o) = nullptr;
};

// Every option of every command, in --help's order.
const std::vector<OptionRow>& option_table();

// Whether `command` takes the row.
bool takes_option(const OptionRow& row, Command command);

// The option of this name or alias that `command` takes, or nullptr.
const OptionRow* find_option(const std::string& name, Command command);

// The first row of this name or alias whatever command takes it, or nullptr.
const OptionRow* any_option(const std::string& name);

// The command's name as the command line and --help-options write it
// ("console" for the default command).
const char* command_name(Command command);

// Checks a value for an option that takes one and stores it; on a bad value
// returns false with the one-line message ("--speed takes a speed setting
// from 1 to 4, not '9'"). For a flag or a command option, sets it (the value
// is ignored).
bool apply_option(const OptionRow& row, const std::string& value, Options& o, std::string& error);

// The heading of a section in --help ("Audio:"); empty for kGeneral.
const char* section_heading(OptionSection section);

// The option rows of a command's --help: under each section's heading, the
// rows the command takes, a blank line after each section.
std::string option_help(Command command);

// One line per row, fields separated by tabs: name, alias, argument, section
// (general, audio, keying, console, script, mode, receive or settings), the
// commands that take it (their names joined by ','), values (choices joined
// by '|', or "lo..hi"; empty for any text), help with its lines joined.
void print_option_table(std::FILE* out);
