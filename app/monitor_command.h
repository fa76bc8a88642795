#pragma once
// `mthell monitor`: the receive view alone on the whole terminal, reading the
// reply from a capture device or from a recording.
//
//   mthell monitor [--rx-device NAME | FILE] [--speed 1-4] [--lsb] [--big]
//                  [--png FILE] [--fast] [--keys FILE|-] [--screen FILE]
//
// Without FILE and --rx-device it listens to the default input. A file plays
// at real time (--fast: as fast as the CPU allows). Esc ends it; a key script
// ends it as in the console, and a run without a terminal (--keys, or
// --screen or --png with no terminal) ends at the end of the file, or with a
// device when a signal comes (the picture and the screen are written). Its
// screen, for --screen and the script's snaps, is $COLUMNS x $LINES (80x25
// when they are not set), drawn for a 256-colour terminal.
#include "app/options.h"

// Runs on the options of the command line (app/option_table.cpp gives the
// ones monitor takes); returns the exit status: 0 at the end, 1 when the file
// cannot be read, 2 for a usage error.
int run_monitor(const Options& options);
