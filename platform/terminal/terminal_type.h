#pragma once
// Whether the terminal can show the console at all, asked before anything
// is set up (the sound card, the transmitter's keying): a terminal whose
// type cannot place the cursor (TERM=dumb, a printing terminal) or is not
// known would leave the console drawn nowhere while typed keys still send
// and key the transmitter.
#include <string>

namespace platform {

// True when standard input and output are a terminal whose type (TERM) is
// known and can place the cursor on any cell; else false with one line for
// the user.
bool terminal_usable(std::string& error);

// The line for a terminal type that is not known.
std::string unknown_terminal_message(const std::string& type);

}  // namespace platform
