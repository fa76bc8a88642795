#pragma once
// The driver that keys the transmitter the way the settings say, and a way to
// unkey it from a process that did not key it (one that watches over the
// program, after it has gone).
#include <memory>
#include <string>

#include "platform/ptt/ptt_driver.h"
#include "platform/ptt/ptt_settings.h"

namespace ptt {

// The driver for the settings' method, not yet open; nullptr for kNone.
std::unique_ptr<PttDriver> make_ptt_driver(const PttSettings& settings);

// Reaches the transmitter the settings name, leaves it unkeyed and lets it
// go again. False, with one line in error, when it cannot be reached.
bool unkey_transmitter(const PttSettings& settings, std::string& error);

}  // namespace ptt
