#pragma once
// What to tell a user whose device node refused to open with "Permission
// denied". A node whose group may use it wants the user in that group; a node
// only root may use wants a udev rule that gives it to a group, as the
// example rule in the source tree does.
#include <string>

namespace ptt {

// The example rule, as the source tree holds it.
inline constexpr const char* kUdevRulePath = "data/udev/60-mthell-ptt.rules";

// A hint in parentheses for `node`; `group` is the group the example rule
// gives such nodes to ("audio", "gpio").
std::string access_hint(const std::string& node, const std::string& group);

// The hint for a serial port (RTS/DTR, or a rig's CAT port): as access_hint
// with the dialout group, which owns serial ports on Debian and Raspberry Pi
// OS; a port only root may use is not one the example rule covers.
std::string serial_access_hint(const std::string& port);

}  // namespace ptt
