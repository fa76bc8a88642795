#pragma once
// `mthell decode`: a recording (or a live stream on standard input) in, the
// MT Hell text it carries out, a line per transmission, as it decodes.
#include "app/options.h"

// Runs on the options of the command line (app/option_table.cpp gives the
// ones decode takes). Returns the exit status: 0 when the input was read to
// its end, 1 when it could not be read.
int decode_main(const Options& options);
