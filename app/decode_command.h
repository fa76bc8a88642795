#pragma once
// `mthell decode`: a recording (or a live stream on standard input) in, the
// MT Hell text it carries out, a line per transmission, as it decodes.
#include <string>

// argv[0] is "decode". Returns the exit status: 0 when the input was read to
// its end, 1 when it could not be read, 2 for a usage error.
int decode_main(int argc, const char* const* argv);

// `mthell decode --help`.
std::string decode_help_text();
