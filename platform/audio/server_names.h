#pragma once
// The sound server's own names for its devices (PulseAudio's, or PipeWire's
// PulseAudio service's: "alsa_input.usb-...", "rxsrc"), beside the
// descriptions that SDL lists them by ("USB Audio CODEC Analog Stereo"), so a
// user may give either. Monitor sources are left out, as SDL leaves them out.
#include <string>
#include <vector>

namespace audio {

struct ServerName {
  std::string name;
  std::string description;
};

// Asks the server for its outputs (sinks) or inputs (sources). Empty when no
// PulseAudio server answers within a short wait.
std::vector<ServerName> sound_server_names(bool inputs);

}  // namespace audio
