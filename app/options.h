#pragma once
// The command line: the console (default), `send` and `render-vgm`.
#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "console/macros.h"
#include "platform/audio/wav_sink.h"
#include "platform/audio_latency.h"
#include "platform/ptt/ptt_settings.h"

enum class Command { kConsole, kSend, kRenderVgm, kHelp, kVersion, kListDevices, kHelpOptions };

struct Options {
  Command command = Command::kConsole;
  // Outputs, for every command that sounds.
  std::string wav_path;
  uint32_t wav_rate_hz = audio::kDefaultWavRateHz;
  std::string capture_path;
  std::string png_path;
  std::string device;        // empty: the default output device
  std::string rx_device;     // the console's receive tape: the capture device; empty: no tape
  bool no_device = false;    // --no-device: no live audio at all
  int latency_ms = platform::kDefaultLatencyMs;
  double level_db = 0.0;
  bool no_chip = false;      // nothing answers at the chip's ports
  bool realtime = false;     // pace a scripted or file-only run by the system clock
  // Keying the transmitter (console and send); latency_ms is copied in at start.
  ptt::PttSettings ptt;
  bool rig_given = false;    // --rig or --rig-port given: they need --ptt hamlib
  bool cm108_gpio_given = false;  // --ptt-gpio given: it needs --ptt cm108
  // Console.
  std::string keys_path;     // "-" for standard input
  std::string screen_path;
  // The operator's station (console).
  std::string call;           // --call: this run's call sign, upper-cased; empty: none
  std::string settings_call;  // call = ... in the settings file: when CALLSIGN.TXT gives none
  std::array<std::string, kMacroKeys> macros;  // F1, F11, F12, Shift+F1..F12 (console/macros.h)
  int tone_base_hz = 900;     // the grid's row 0 in USB Mode, and the CW identification's tone
  // The settings file.
  std::string config_path;    // --config; empty: the default place
  bool show_config = false;
  // Where each option in force came from, by its name: "command line" or
  // "FILE:LINE". Options not in it have their default.
  std::map<std::string, std::string> origin;
  // send.
  int speed = 1;
  bool lsb = false;
  bool big = false;
  std::string text;          // "-" or empty: standard input
  bool text_given = false;
  // render-vgm.
  std::string vgm_in;
  std::string vgm_out;
};

// Parses argv; on a usage error returns false with a one-line message. An
// option's value follows it (`--level -6`) or is joined to it with '='
// (`--level=-6`); "--" ends the options, so that what follows is text even
// when it starts with '-'. The options are those of option_table.h.
bool parse_options(int argc, const char* const* argv, Options& out, std::string& error);
// As parse_options, over what `out` holds already (the settings file's
// values), and without check_options: the caller checks the whole.
bool parse_command_line(int argc, const char* const* argv, Options& out, std::string& error);

// Refuses keying options that make no sense together (--rig without --ptt
// hamlib, a serial line without its port); false with a one-line message.
bool check_options(const Options& o, std::string& error);

// The --help text; its example names the given sound card (the one a plain
// start would use), or a typical USB card's name when none is known.
std::string help_text(const std::string& example_device = "");
