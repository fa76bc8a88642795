/*
 * Starts SDL's audio subsystem, asks it for device names and finds the device a typed name stands
 * for. An AudioSystem that failed to start answers its queries with empty results, so callers need
 * ok() only to tell failure from an empty list. The listing functions hold such an object just for
 * the length of the call. find_device() gathers the names and tries them alone first, then
 * together with the sound server's own names. Comparison is in lower case, but the match handed
 * back keeps SDL's spelling, which is what the device is opened by.
 */
#include "platform/audio/device_list.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>

namespace audio {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // std::tolower() is undefined for negative values other than EOF, and bytes of a UTF-8 name can
  // be negative where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ", ";
    out += '"' + n + '"';
  }
  return out;
}

// SDL and alsa-lib write their complaints to stderr, which is the text
// screen; the sink reports what matters in one line of its own.
void SDLCALL drop_sdl_log(void*, int, SDL_LogPriority, const char*) {}
extern "C" void drop_alsa_error(const char*, int, const char*, int, const char*, ...) {}

void quiet_alsa() {
  // SDL loads alsa-lib itself; only if it is loaded is there anything to quiet.
  void* lib = dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD);
  if (!lib) return;
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  if (auto set = reinterpret_cast<int (*)(Handler)>(dlsym(lib, "snd_lib_error_set_handler"))) set(drop_alsa_error);
  // Gives back only the reference dlopen() added; SDL's own keeps the library loaded, and the
  // handler with it.
  dlclose(lib);
}

}  // namespace

AudioSystem::AudioSystem() {
  // The program has its own handlers for SIGINT and SIGTERM; SDL must not
  // replace them. Names shown by the sound server's mixer (env overrides).
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "mthell");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "MT Hell transmit audio");
  SDL_LogSetOutputFunction(drop_sdl_log, nullptr);
  // The hints and the log function are set by now because SDL consults them while starting.
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error_ = std::string("cannot start audio: ") + SDL_GetError();
    return;
  }
  ok_ = true;
  // Has to follow the start: before SDL has loaded alsa-lib, the lookup would find nothing to
  // quiet.
  quiet_alsa();
}

AudioSystem::~AudioSystem() {
  // A failed start holds no reference, and releasing one anyway could stop audio under another
  // AudioSystem.
  if (ok_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

std::string AudioSystem::driver() const {
  const char* d = ok_ ? SDL_GetCurrentAudioDriver() : nullptr;
  return d ? d : "";
}

namespace {

std::vector<std::string> devices(bool ok, int capture) {
  std::vector<std::string> names;
  if (!ok) return names;
  // SDL returns -1 when it cannot tell the number, and the loop then runs no times. For capture, 0
  // means outputs and 1 inputs.
  const int n = SDL_GetNumAudioDevices(capture);
  for (int i = 0; i < n; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, capture);
    if (name && *name) names.emplace_back(name);
  }
  return names;
}

std::string default_device(bool ok, int capture) {
  if (!ok) return {};
  char* name = nullptr;
  SDL_AudioSpec format{};
  std::string out;
  if (SDL_GetDefaultAudioInfo(&name, &format, capture) == 0 && name) out = name;
  // SDL allocates the name for the caller, so it is copied first and then freed; SDL_free()
  // accepts the null left by a failed query.
  SDL_free(name);
  return out;
}

}  // namespace

std::vector<std::string> AudioSystem::output_devices() const { return devices(ok_, 0); }
std::string AudioSystem::default_output() const { return default_device(ok_, 0); }
std::vector<std::string> AudioSystem::input_devices() const { return devices(ok_, 1); }
std::string AudioSystem::default_input() const { return default_device(ok_, 1); }

void AudioSystem::keep_driver(const std::string& driver) {
  // Below the environment's priority: a driver the user named stays.
  if (!driver.empty()) SDL_SetHint(SDL_HINT_AUDIODRIVER, driver.c_str());
}

bool list_output_devices(OutputDevices& out, std::string& error) {
  AudioSystem system;
  if (!system.ok()) {
    error = system.error();
    return false;
  }
  // The results are copied into out before the subsystem is released on return; a failed start
  // leaves out untouched.
  out.driver = system.driver();
  out.names = system.output_devices();
  out.default_name = system.default_output();
  return true;
}

std::string default_output_device_name() {
  AudioSystem system;
  return system.default_output();
}

bool match_device_name(std::string_view query, const std::vector<std::string>& names, std::string& match,
                       std::string& error, std::string_view kind) {
  // With no server names, each device answers to its SDL name alone.
  return match_device_name(query, names, {}, match, error, kind);
}

bool match_device_name(std::string_view query, const std::vector<std::string>& names,
                       const std::vector<ServerName>& server, std::string& match, std::string& error,
                       std::string_view kind) {
  const std::string want = lower(query);
  // Each device by SDL's name and the server's names for it.
  auto answers = [&](const std::string& n, auto&& fits) {
    if (fits(lower(n))) return true;
    // A server entry belongs to a device when its description equals SDL's name exactly, case
    // included; only the query is compared without case.
    for (const ServerName& s : server)
      if (s.description == n && !s.name.empty() && fits(lower(s.name))) return true;
    return false;
  };
  // Whole names go first, or a name that is part of a longer one could never be chosen. With "USB
  // Audio" and "USB Audio 2", the query "usb audio" takes the first here, while "usb" fits both
  // below and is refused.
  for (const std::string& n : names) {
    if (answers(n, [&](const std::string& a) { return a == want; })) {
      match = n;
      return true;
    }
  }
  std::vector<std::string> fits;
  // Devices are collected, not names, so one whose two names both hold the query still counts
  // once. An empty query is part of every name and so succeeds only when there is a single device.
  std::copy_if(names.begin(), names.end(), std::back_inserter(fits), [&](const std::string& n) {
    return answers(n, [&](const std::string& a) { return a.find(want) != std::string::npos; });
  });
  if (fits.size() == 1) {
    match = fits.front();
    return true;
  }
  const std::string q = '"' + std::string(query) + '"';
  const std::string k(kind);
  if (fits.empty()) {
    error = "no audio " + k + " device is called " + q + "; " +
            (names.empty() ? "there are no " + k + " devices" : "the devices are " + quoted_list(names));
  } else {
    error = q + " fits several audio " + k + " devices: " + quoted_list(fits) + "; give more of the name";
  }
  return false;
}

bool find_device(std::string_view query, const AudioSystem& system, bool inputs, std::string& match,
                 std::string& error) {
  const std::vector<std::string> names = inputs ? system.input_devices() : system.output_devices();
  const std::string_view kind = inputs ? "input" : "output";
  // An ambiguous query goes on to the second try as well as an unknown one, since a whole server
  // name may settle it. After a success there, error still holds the first try's text, so callers
  // go by the return value.
  if (match_device_name(query, names, match, error, kind)) return true;
  const std::string driver = system.driver();
  // Other drivers stop here with the first try's message, as the server names apply only to these
  // two.
  if (driver != "pulseaudio" && driver != "pipewire") return false;
  return match_device_name(query, names, sound_server_names(inputs), match, error, kind);
}

}  // namespace audio
