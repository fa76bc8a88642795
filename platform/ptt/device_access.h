#pragma once
// What to tell a user whom the system does not let open a rig's device: a
// serial port belongs to a group (dialout on Debian and Raspberry Pi OS) that
// the user must be in.
#include <string>

namespace ptt {

// The hint for "Permission denied" on `device`, naming the group that owns it
// (dialout when it cannot be told): " (only the dialout group may use
// /dev/ttyUSB0: sudo usermod -aG dialout $USER, then log in again)".
std::string permission_hint(const std::string& device);

// Whether this process is refused read and write access to `path` (an
// existing file it may not open): for a library that does not say why an
// open failed.
bool access_denied(const std::string& path);

}  // namespace ptt
