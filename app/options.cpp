#include "app/options.h"

#include <charconv>
#include <cstring>
#include <string_view>

#include "version.h"

namespace {

bool parse_int(std::string_view s, long lo, long hi, long& out) {
  long v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool parse_double(const std::string& s, double lo, double hi, double& out) {
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (s.empty() || *end != '\0' || !(v >= lo && v <= hi)) return false;
  out = v;
  return true;
}

}  // namespace

bool parse_options(int argc, const char* const* argv, Options& o, std::string& error) {
  int i = 1;
  if (i < argc) {
    const std::string_view first = argv[i];
    if (first == "send") {
      o.command = Command::kSend;
      ++i;
    } else if (first == "render-vgm") {
      o.command = Command::kRenderVgm;
      ++i;
    }
  }
  std::string positional[2];
  int n_positional = 0;
  bool rig_given = false;
  auto value = [&](std::string_view name, std::string& out) {
    if (i + 1 >= argc) {
      error = std::string(name) + " needs a value";
      return false;
    }
    out = argv[++i];
    return true;
  };
  for (; i < argc; ++i) {
    const std::string_view a = argv[i];
    std::string v;
    long n = 0;
    if (a == "--help" || a == "-h") {
      o.command = Command::kHelp;
      return true;
    } else if (a == "--version") {
      o.command = Command::kVersion;
      return true;
    } else if (a == "--list-devices") {
      o.command = Command::kListDevices;
      return true;
    } else if (a == "--wav") {
      if (!value(a, o.wav_path)) return false;
    } else if (a == "--rate") {
      if (!value(a, v)) return false;
      if (!parse_int(v, 8000, 192000, n)) {
        error = "--rate takes a sample rate from 8000 to 192000 Hz, not '" + v + "'";
        return false;
      }
      o.wav_rate_hz = static_cast<uint32_t>(n);
    } else if (a == "--capture") {
      if (!value(a, o.capture_path)) return false;
    } else if (a == "--png") {
      if (!value(a, o.png_path)) return false;
    } else if (a == "--device") {
      if (!value(a, o.device)) return false;
    } else if (a == "--no-device") {
      o.no_device = true;
    } else if (a == "--latency") {
      if (!value(a, v)) return false;
      if (!parse_int(v, 10, 1000, n)) {
        error = "--latency takes 10 to 1000 ms, not '" + v + "'";
        return false;
      }
      o.latency_ms = static_cast<int>(n);
    } else if (a == "--level") {
      if (!value(a, v)) return false;
      if (!parse_double(v, -40.0, 0.0, o.level_db)) {
        error = "--level takes 0 down to -40 dB, not '" + v + "'";
        return false;
      }
    } else if (a == "--no-chip") {
      o.no_chip = true;
    } else if (a == "--realtime") {
      o.realtime = true;
    } else if (a == "--ptt") {
      if (!value(a, v)) return false;
      if (v == "none" || v == "vox") {
        o.ptt.method = ptt::PttMethod::kNone;  // VOX: the rig keys itself on the audio
      } else if (v == "hamlib") {
        o.ptt.method = ptt::PttMethod::kHamlib;
      } else if (v == "rts") {
        o.ptt.method = ptt::PttMethod::kRts;
      } else if (v == "dtr") {
        o.ptt.method = ptt::PttMethod::kDtr;
      } else {
        error = "--ptt takes none, vox, hamlib, rts or dtr, not '" + v + "'";
        return false;
      }
    } else if (a == "--rig") {
      if (!value(a, v)) return false;
      if (!parse_int(v, 1, 99999999, n)) {
        error = "--rig takes a Hamlib rig model number (rigctl -l lists them), not '" + v + "'";
        return false;
      }
      o.ptt.rig_model = static_cast<int>(n);
      rig_given = true;
    } else if (a == "--rig-port") {
      if (!value(a, o.ptt.rig_port)) return false;
      rig_given = true;
    } else if (a == "--ptt-port") {
      if (!value(a, o.ptt.serial_port)) return false;
    } else if (a == "--ptt-invert") {
      o.ptt.invert = true;
    } else if (a == "--ptt-lead" || a == "--ptt-tail" || a == "--ptt-hang") {
      if (!value(a, v)) return false;
      const long most = a == "--ptt-hang" ? 60000 : 5000;
      if (!parse_int(v, 0, most, n)) {
        error = std::string(a) + " takes 0 to " + std::to_string(most) + " ms, not '" + v + "'";
        return false;
      }
      int& ms = a == "--ptt-lead" ? o.ptt.lead_ms : a == "--ptt-tail" ? o.ptt.tail_ms : o.ptt.hang_ms;
      ms = static_cast<int>(n);
    } else if (a == "--ptt-log") {
      if (!value(a, o.ptt.log_path)) return false;
    } else if (a == "--keys" && o.command == Command::kConsole) {
      if (!value(a, o.keys_path)) return false;
    } else if (a == "--screen" && o.command == Command::kConsole) {
      if (!value(a, o.screen_path)) return false;
    } else if (a == "--speed" && o.command == Command::kSend) {
      if (!value(a, v)) return false;
      if (!parse_int(v, 1, 4, n)) {
        error = "--speed takes a speed setting from 1 to 4, not '" + v + "'";
        return false;
      }
      o.speed = static_cast<int>(n);
    } else if (a == "--lsb" && o.command == Command::kSend) {
      o.lsb = true;
    } else if (a == "--big" && o.command == Command::kSend) {
      o.big = true;
    } else if (a.size() > 1 && a[0] == '-' && !(a == "-")) {
      error = "unknown option '" + std::string(a) + "'";
      return false;
    } else {
      if (o.command == Command::kConsole || n_positional == 2 ||
          (o.command == Command::kSend && n_positional == 1)) {
        error = "unexpected argument '" + std::string(a) + "'";
        return false;
      }
      positional[n_positional++] = std::string(a);
    }
  }
  const bool serial = o.ptt.method == ptt::PttMethod::kRts || o.ptt.method == ptt::PttMethod::kDtr;
  if (rig_given && o.ptt.method != ptt::PttMethod::kHamlib) {
    error = "--rig and --rig-port need --ptt hamlib";
    return false;
  }
  if ((!o.ptt.serial_port.empty() || o.ptt.invert) && !serial) {
    error = "--ptt-port and --ptt-invert need --ptt rts or --ptt dtr";
    return false;
  }
  if (serial && o.ptt.serial_port.empty()) {
    error = "--ptt rts and --ptt dtr need --ptt-port DEVICE";
    return false;
  }
  if (o.command == Command::kSend && n_positional == 1) {
    o.text = positional[0];
    o.text_given = o.text != "-";
  }
  if (o.command == Command::kRenderVgm) {
    if (n_positional != 2) {
      error = "render-vgm needs IN.vgm and OUT.wav";
      return false;
    }
    o.vgm_in = positional[0];
    o.vgm_out = positional[1];
  }
  return true;
}

std::string help_text(const std::string& example_device) {
  return std::string("mthell " MTHELL_VERSION
                     " - keyboard-to-air Concurrent MT Hell transmitter\n"
                     "\n"
                     "Usage:\n"
                     "  mthell [options]                    the transmitter console\n"
                     "  mthell send [options] [TEXT | -]    send TEXT (or standard input) without the console\n"
                     "  mthell render-vgm IN.vgm OUT.wav    play a register capture through the chip emulation\n"
                     "\n"
                     "  -h, --help         this text\n"
                     "  --version          the version (and the git commit it was built from)\n"
                     "\n"
                     "Audio:\n"
                     "  --device NAME      sound card to play on (a name or a unique part of it)\n"
                     "  --no-device        no live audio (files only, or silence paced by the clock)\n"
                     "  --list-devices     list the sound output devices and exit\n"
                     "  --latency MS       audio queued ahead of the air, 10 to 1000 (default 50)\n"
                     "  --level DB         transmit level, 0 down to -40 dB (default 0)\n"
                     "  --wav FILE         record everything the chip sounds\n"
                     "  --rate HZ          sample rate of --wav (default 48000; 49716 keeps the chip's)\n"
                     "  --capture FILE     record every chip register write as a VGM file\n"
                     "  --png FILE         paint the signal as a receiving station's waterfall\n"
                     "  --no-chip          run with no FM chip answering\n"
                     "  --realtime         keep to real time even when only files or a script are used\n"
                     "\n"
                     "Transmitter keying (console and send):\n"
                     "  --ptt METHOD       none or vox (default: the rig keys itself), hamlib (CAT),\n"
                     "                     rts or dtr (a serial port's line)\n"
                     "  --rig MODEL        Hamlib rig model (default 2: a rigctld, see rigctl -l)\n"
                     "  --rig-port PORT    the rig's serial device, or host:port of rigctld\n"
                     "                     (default localhost:4532 for model 2)\n"
                     "  --ptt-port DEVICE  serial device for rts or dtr, e.g. /dev/ttyUSB0\n"
                     "  --ptt-invert       rts or dtr: the cleared line keys the rig\n"
                     "  --ptt-lead MS      keyed this long before the signal starts (default 200)\n"
                     "  --ptt-tail MS      keyed this long after the signal ends (default 200)\n"
                     "  --ptt-hang MS      stay keyed through pauses this long (default 1000)\n"
                     "  --ptt-log FILE     write each PTT on and off with its program time\n"
                     "\n"
                     "Console:\n"
                     "  --keys FILE|-      take the keys from a script instead of the terminal\n"
                     "  --screen FILE      append the screen at each <snap> and at the end\n"
                     "\n"
                     "send:\n"
                     "  --speed 1-4        speed setting (default 1)\n"
                     "  --lsb              LSB Mode (the tone grid turned over)\n"
                     "  --big              Big Text Mode (doubled column time)\n"
                     "\n"
                     "Key scripts: characters type themselves; <F1>..<F12>, <Esc>, <BS>, <Enter>,\n"
                     "<Tab>, <0xHHHH> (any key code), << (a literal <), <wait MS>, <snap>.\n"
                     "\n"
                     "Example:\n"
                     "  mthell --device \"" + (example_device.empty() ? std::string("USB Audio") : example_device) +
                     "\" --level -6 --wav session.wav\n"
                     "  mthell --ptt hamlib --rig 2 --rig-port localhost:4532\n"
                     "\n"
                     "Exit status: 1 after Esc in the console, 0 after send and render-vgm,\n"
                     "2 for a usage error, 3 when the input ends at the call sign prompt,\n"
                     "128+N after signal N.\n");
}
