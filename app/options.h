#pragma once
// The command line: the console (default), `send` and `render-vgm`.
#include <cstdint>
#include <string>

#include "platform/ptt/ptt_settings.h"

enum class Command { kConsole, kSend, kRenderVgm, kHelp, kVersion, kListDevices };

struct Options {
  Command command = Command::kConsole;
  // Outputs, for every command that sounds.
  std::string wav_path;
  uint32_t wav_rate_hz = 48000;
  std::string capture_path;
  std::string png_path;
  std::string device;        // empty: the default output device
  std::string rx_device;     // the console's receive tape: the capture device; empty: no tape
  bool no_device = false;    // --no-device: no live audio at all
  int latency_ms = 50;
  double level_db = 0.0;
  bool no_chip = false;      // nothing answers at the chip's ports
  bool realtime = false;     // pace a scripted or file-only run by the system clock
  // Keying the transmitter (console and send); latency_ms is copied in at start.
  ptt::PttSettings ptt;
  // Console.
  std::string keys_path;     // "-" for standard input
  std::string screen_path;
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

// Parses argv; on a usage error returns false with a one-line message.
bool parse_options(int argc, const char* const* argv, Options& out, std::string& error);

// The --help text; its example names the given sound card (the one a plain
// start would use), or a typical USB card's name when none is known.
std::string help_text(const std::string& example_device = "");
