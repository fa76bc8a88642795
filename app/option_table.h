#pragma once
// Every command-line option in one table: its name, its argument, the values
// it takes, its help line and what it sets. Parsing, --help and the listing
// for the manual page and the shell completion (--help-options) all come from
// here, so an option's range is written once.
#include <cstdio>
#include <string>
#include <vector>

#include "app/options.h"

// Where an option appears in --help, and which commands take it.
enum class OptionSection {
  kGeneral,  // --help, --version: every command; --help does not list them
  kAudio,    // every command
  kKeying,   // every command
  kConsole,  // the console only
  kSend,     // send only
  kSettings, // the settings file: every command
};

enum class OptionKind {
  kCommand,  // ends parsing and runs a command of its own (--help, --version)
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

// The options in --help's order.
const std::vector<OptionRow>& option_table();

// The option of this name or alias that `command` takes, or nullptr.
const OptionRow* find_option(const std::string& name, Command command);

// Checks a value for an option that takes one and stores it; on a bad value
// returns false with the one-line message ("--speed takes a speed setting
// from 1 to 4, not '9'"). For a flag or a command option, sets it (the value
// is ignored).
bool apply_option(const OptionRow& row, const std::string& value, Options& o, std::string& error);

// The heading of a section in --help ("Audio:"); empty for kGeneral.
const char* section_heading(OptionSection section);

// One line per option, fields separated by tabs: name, alias, argument,
// section (general, audio, keying, console or send), values (choices joined
// by '|', or "lo..hi"; empty for any text), help with its lines joined.
void print_option_table(std::FILE* out);
