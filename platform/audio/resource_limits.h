#pragma once
// Why the sound system may have found no device: a limit on the process
// (open files, memory) that leaves its client no room to start. SDL then
// reports only that there are no devices, which points the user the wrong way.
#include <string>

namespace audio {

// One clause naming the limit that is in the way ("the open-file limit
// (ulimit -n) of 12 leaves the sound system no room"), empty when none is.
// Looked at by trying what the sound system's client needs, not guessed from
// the figures alone.
std::string limit_in_the_way();

}  // namespace audio
