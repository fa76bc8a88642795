#pragma once
// The sound server's own names for its outputs. SDL lists a PulseAudio (or
// PipeWire) output by its description ("TX_Sink", "USB Audio CODEC Analog
// Stereo"); the server's tools and its configuration call it by its name
// ("txsink", "alsa_output.usb-..."). Both are asked here of the server itself
// through libpulse, which PipeWire's PulseAudio service answers as well.
#include <string>
#include <vector>

namespace audio {

struct ServerOutput {
  std::string name;         // the server's name ("txsink")
  std::string description;  // what SDL lists ("TX_Sink")
};

// The server's outputs, in its order. Empty when no PulseAudio server
// answers within timeout_ms (the environment's PULSE_SERVER is followed; no
// server is started).
std::vector<ServerOutput> pulse_outputs(int timeout_ms = 1000);

// For each of SDL's output names under `driver`, the server's own name, or
// empty where there is none (a driver other than pulseaudio and pipewire,
// plain ALSA, a server that does not answer). Names SDL lists twice take the
// server's outputs of that description in turn.
std::vector<std::string> server_names(const std::string& driver, const std::vector<std::string>& sdl_names);

}  // namespace audio
