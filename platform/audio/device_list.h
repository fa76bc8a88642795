#pragma once
// The sound cards the audio system offers, by name: SDL's audio subsystem
// (audio only, no video), the list of output devices, the default one, and
// the device a name typed by the user stands for.
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/server_names.h"

namespace audio {

// Holds SDL's audio subsystem while it lives; SDL counts the holders, so
// several may exist at once. SDL_AUDIODRIVER, if the user set it, picks the
// driver; otherwise SDL tries its drivers in turn.
class AudioSystem {
 public:
  AudioSystem();
  ~AudioSystem();
  AudioSystem(const AudioSystem&) = delete;
  AudioSystem& operator=(const AudioSystem&) = delete;

  bool ok() const { return ok_; }
  // Why the audio system could not start ("cannot start audio: ...").
  const std::string& error() const { return error_; }
  // The driver SDL chose ("pulseaudio", "pipewire", "alsa", ...).
  std::string driver() const;

  // Output device names as the driver gives them, in its order.
  std::vector<std::string> output_devices() const;
  // The default output's name; empty when the driver does not tell.
  std::string default_output() const;
  // The same for the capture devices (inputs).
  std::vector<std::string> input_devices() const;
  std::string default_input() const;

  // From now on every start of the audio system uses this driver, unless the
  // user chose one with SDL_AUDIODRIVER: a device taken back after a loss
  // comes through the same sound server, not through whatever answers first.
  static void keep_driver(const std::string& driver);

 private:
  bool ok_ = false;
  std::string error_;
};

struct OutputDevices {
  std::string driver;
  std::vector<std::string> names;
  std::string default_name;  // empty when the driver does not tell
};

// Starts the audio system for a moment and lists its outputs. On failure
// returns false with one line in `error`.
bool list_output_devices(OutputDevices& out, std::string& error);

// The default output's name, or empty (no audio system, or the driver does
// not tell).
std::string default_output_device_name();

// The device that `query` means among `names`: a name equal to it ignoring
// case, else the only name that holds it as a part (ignoring case). On no
// match or several, returns false with one line that lists the candidates,
// calling them audio `kind` devices ("output", "input").
bool match_device_name(std::string_view query, const std::vector<std::string>& names, std::string& match,
                       std::string& error, std::string_view kind = "output");

// The same where the sound server also knows devices by names of its own:
// `server` pairs them with the descriptions that `names` holds, and each
// device answers to both (a whole name first, then a unique part of either).
bool match_device_name(std::string_view query, const std::vector<std::string>& names,
                       const std::vector<ServerName>& server, std::string& match, std::string& error,
                       std::string_view kind);

// The device a user's name stands for on the running audio system: among
// SDL's names, and when none fits and the driver is a PulseAudio (or
// PipeWire) one, among the server's own names too.
bool find_device(std::string_view query, const AudioSystem& system, bool inputs, std::string& match,
                 std::string& error);

}  // namespace audio
