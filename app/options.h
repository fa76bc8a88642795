#pragma once
// The command line of every command: the console (default), `send`,
// `render-vgm`, `monitor` and `decode`.
#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "console/macros.h"
#include "platform/audio/wav_sink.h"
#include "platform/audio_latency.h"
#include "platform/ptt/ptt_settings.h"
#include "receive/tape/tape_look.h"

// The command a run is: the word after the program's name, or the console.
enum class Command { kConsole, kSend, kRenderVgm, kMonitor, kDecode };
constexpr int kCommands = 5;

// What the run does: its command, or an option that answers instead of it
// (the command's --help, --version, ...).
enum class Action { kRun, kHelp, kVersion, kListDevices, kHelpOptions };

struct Options {
  Command command = Command::kConsole;
  Action action = Action::kRun;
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
  std::string log_path;       // --log: the contact log; empty: the default place
  int tone_base_hz = 900;     // the grid's row 0 in USB Mode, and the CW identification's tone
  double id_interval_min = 10;  // the identification is due this long after our call went out; 0 never
  int cq_repeat_s = 0;        // F2 listens this long and calls again; 0 calls once
  // The settings file.
  std::string config_path;    // --config; empty: the default place
  bool show_config = false;
  // Where each option in force came from, by its name: "command line" or
  // "FILE:LINE". Options not in it have their default.
  std::map<std::string, std::string> origin;
  // The speed setting, sideband and Big Text Mode: send's, the console's and
  // monitor's to start with, decode's of the sender (when given).
  int speed = 1;
  bool speed_given = false;  // decode: without --speed the setting is searched for
  bool lsb = false;
  bool big = false;
  // The receive tape's reading (console and monitor): the setting it is
  // locked to from the start (rx_speed_given), else found per transmission;
  // the receive grid's tone base (0: the transmit --tone-base); the log.
  int rx_speed = 1;
  bool rx_speed_given = false;
  bool rx_lsb = false;
  bool rx_big = false;
  int rx_tone_base_hz = 0;
  bool no_afc = false;  // the tape starts with its AFC off
  std::string rx_log_path;
  // The tape's look on top of its automatic gain: steps of brightness and
  // contrast, and the grey palette instead of the colour one.
  int tape_brightness = 0;
  int tape_contrast = 0;
  bool tape_grey = false;
  // send.
  std::string text;          // the text arguments joined by single spaces
  bool text_given = false;   // false: standard input (no text, or "-" alone)
  // render-vgm.
  std::string vgm_in;
  std::string vgm_out;
  // monitor and decode: the recording to read ("-" standard input for decode);
  // monitor without one reads an input device.
  std::string input_path;
  bool fast = false;          // monitor: read a recording as fast as the CPU allows
  bool auto_given = false;    // decode --auto
  bool stats = false;         // decode --stats
  double offset_range_hz = 20.0;  // decode: how far off the grid the reply may lie
  uint32_t raw_rate_hz = 0;   // decode --raw: headerless input at this rate; 0: a sound file
};

// Parses argv; on a usage error returns false with a one-line message. An
// option's value follows it (`--level -6`) or is joined to it with '='
// (`--level=-6`); "--" ends the options, so that what follows is text even
// when it starts with '-'. The options are those of option_table.h.
bool parse_options(int argc, const char* const* argv, Options& out, std::string& error);
// As parse_options, over what `out` holds already (the settings file's
// values), and without check_options: the caller checks the whole.
bool parse_command_line(int argc, const char* const* argv, Options& out, std::string& error);

// Whether --ptt asks for a way of keying the transmitter (any but none and
// vox): the keyed transmitter then needs the signal on the sound card.
bool keys_transmitter(const Options& o);

// Refuses options that make no sense together (--rig without --ptt hamlib, a
// serial line without its port, a keyed transmitter with --no-device, decode's
// --speed with --auto, monitor's --rx-device with a FILE); false with a
// one-line message.
bool check_options(const Options& o, std::string& error);

// A command's --help text. The console's is the program's: every command's
// usage, the console's options, keys and exit status; its example names the
// given sound card (the one a plain start would use), or a typical USB card's
// name when none is known.
std::string help_text(Command command = Command::kConsole, const std::string& example_device = "");

// The tape's brightness, contrast and palette as the options give them.
receive::TapeLook tape_look(const Options& o);
// Once a run is over: when its keys left the tape's brightness or contrast
// elsewhere than the options gave them, a line that says how to keep them:
// the settings file's lines ("tape-brightness = 2, tape-contrast = -1"), or
// the options for a command that reads no settings file; empty otherwise.
std::string tape_look_to_keep(const receive::TapeLook& now, const Options& o);
