#include "platform/audio/device_list.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>

namespace audio {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The names quoted, each with its alias in brackets where it has one.
std::string quoted_list(const std::vector<std::string>& names, const std::vector<std::string>& aliases = {}) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (!out.empty()) out += ", ";
    out += '"' + names[i] + '"';
    if (i < aliases.size() && !aliases[i].empty()) out += " (" + aliases[i] + ")";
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
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error_ = std::string("cannot start audio: ") + SDL_GetError();
    return;
  }
  ok_ = true;
  quiet_alsa();
}

AudioSystem::~AudioSystem() {
  if (ok_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

std::string AudioSystem::driver() const {
  const char* d = ok_ ? SDL_GetCurrentAudioDriver() : nullptr;
  return d ? d : "";
}

std::vector<std::string> AudioSystem::output_devices() const {
  std::vector<std::string> names;
  if (!ok_) return names;
  const int n = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < n; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 0);
    if (name && *name) names.emplace_back(name);
  }
  return names;
}

std::string AudioSystem::default_output() const {
  if (!ok_) return {};
  char* name = nullptr;
  SDL_AudioSpec format{};
  std::string out;
  if (SDL_GetDefaultAudioInfo(&name, &format, 0) == 0 && name) out = name;
  SDL_free(name);
  return out;
}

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
                       std::string& error, const std::vector<std::string>& aliases) {
  const std::string want = lower(query);
  const auto alias = [&](size_t i) { return i < aliases.size() ? lower(aliases[i]) : std::string(); };
  for (size_t i = 0; i < names.size(); ++i) {
    if (lower(names[i]) == want || alias(i) == want) {
      match = names[i];
      return true;
    }
  }
  std::vector<size_t> fits;
  for (size_t i = 0; i < names.size(); ++i)
    if (lower(names[i]).find(want) != std::string::npos || alias(i).find(want) != std::string::npos) fits.push_back(i);
  if (fits.size() == 1) {
    match = names[fits.front()];
    return true;
  }
  std::vector<std::string> listed, listed_aliases;
  for (size_t i = 0; i < names.size(); ++i) {
    if (!fits.empty() && std::find(fits.begin(), fits.end(), i) == fits.end()) continue;
    listed.push_back(names[i]);
    listed_aliases.push_back(i < aliases.size() ? aliases[i] : std::string());
  }
  const std::string q = '"' + std::string(query) + '"';
  if (fits.empty()) {
    error = "no audio output device is called " + q + "; " +
            (names.empty() ? std::string("there are no output devices") : "the devices are " + quoted_list(listed, listed_aliases));
  } else {
    error = q + " fits several audio output devices: " + quoted_list(listed, listed_aliases) + "; give more of the name";
  }
  return false;
}

}  // namespace audio
