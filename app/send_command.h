#pragma once
// `mthell send`: text sent exactly as the transmit loop would send it, without
// the console.
#include <string>

#include "app/options.h"

// Sends text through the started station (the installed ports and clock);
// returns the exit status.
int send_text(const Options& options, const std::string& text);
