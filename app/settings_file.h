#pragma once
// The settings file: every long option by its name without the dashes, in
// TOML ("level = -6", "device = \"USB Audio\"", "no-chip = true"), read
// before the command line, which overrides it. The default place is
// $XDG_CONFIG_HOME/mthell/mthell.conf (~/.config/mthell/mthell.conf);
// --config FILE names another.
#include <string>

#include "app/options.h"

// The default settings file; empty when neither XDG_CONFIG_HOME nor HOME is set.
std::string default_settings_path();

// Applies the file's settings to o: those the command takes are set, the
// others are checked and left out. A file that does not exist is no error
// when missing_ok. On a fault returns false with one line: "FILE:LINE: ..."
// naming the key.
bool apply_settings_file(const std::string& path, bool missing_ok, Options& o, std::string& error);

// The options in force: the settings file (for the console and send), then
// the command line over it, checked as a whole. False with one line on a
// usage error or a faulty settings file.
bool load_options(int argc, const char* const* argv, Options& o, std::string& error);

// --show-config: one "name = value  # where from" line for each option the
// command takes, written as the settings file takes it.
std::string show_config(const Options& o);
