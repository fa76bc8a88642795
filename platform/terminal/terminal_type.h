#pragma once
// Whether the terminal can show the console at all, asked before anything
// is set up: a terminal whose type cannot place the cursor (TERM=dumb, an
// unknown type) would leave the console drawn nowhere while the keys still
// send and key the transmitter.
#include <string>

namespace platform {

// True when standard input and output are a terminal and its type (TERM)
// can place the cursor; else false with one line for the user.
bool terminal_usable(std::string& error);

}  // namespace platform
