#include "app/program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "app/console_receiver.h"
#include "app/contact_log.h"
#include "app/cq_repeat_watch.h"
#include "app/decode_command.h"
#include "receive/tape/decoder_sink.h"
#include "receive/tape/tape.h"
#include "app/monitor_command.h"
#include "app/option_table.h"
#include "app/options.h"
#include "app/operator_keys.h"
#include "app/send_command.h"
#include "app/settings_file.h"
#include "app/station.h"
#include "app/status_line.h"
#include "app/vox_mark.h"
#include "console/callsign.h"
#include "console/cq_repeat.h"
#include "console/macros.h"
#include "mthell/char_time.h"
#include "mthell/mthell_send.h"
#include "mthell/tone_grid.h"
#include "platform/audio/device_list.h"
#include "platform/audio/waterfall_sink.h"
#include "platform/vgm/vgm_player.h"
#include "platform/terminal/key_script.h"
#include "platform/contact_log.h"
#include "platform/keyboard.h"
#include "platform/output_level.h"
#include "platform/ptt/ptt_keyer.h"
#include "platform/ptt/ptt_session.h"
#include "platform/ptt/rig_frequency.h"
#include "platform/shutdown.h"
#include "platform/status_row.h"
#include "platform/stop_watcher.h"
#include "platform/terminal/terminal_keys.h"
#include "platform/terminal/terminal_session.h"
#include "platform/terminal/terminal_type.h"
#include "platform/terminal/terminal_view.h"
#include "platform/text_screen.h"
#include "platform/transmitter.h"
#include "state/modes.h"
#include "state/tone_base.h"
#include "version.h"

namespace {

constexpr int kUsageStatus = 2;
constexpr int kNoCallsignStatus = 3;
constexpr int kOutputFailedStatus = 4;
// send could not have the sound card or the PTT it needs: nothing was sent.
constexpr int kCannotTransmitStatus = 5;
// The rig did not confirm PTT off at the end: it may be left keyed.
constexpr int kUnkeyFailedStatus = 6;

Station* active_station = nullptr;
const receive::Tape* console_tape = nullptr;  // the console's tape (--rx-device)
receive::DecoderSink* active_decoder = nullptr;
std::FILE* rx_log = nullptr;  // --rx-log
platform::KeyScript key_script;
std::FILE* screen_file = nullptr;
std::string screen_path;
std::string screen_cause;  // why the final screen could not be written

// An output that stopped taking what the run gave it (a full disk, a
// file-size limit). What it holds up to then stays valid, and the others go on.
struct OutputFailure {
  std::string line;
  bool said_on_stderr = false;
};
std::vector<OutputFailure> output_failures;

// Looks at every output and takes in the failures not seen before; returns
// the index of the first new one.
size_t gather_output_failures() {
  std::vector<std::string> now;
  if (active_station) now = active_station->output_errors();
  const std::string screen_cause_now = !key_script.snap_error().empty() ? key_script.snap_error() : screen_cause;
  if (!screen_cause_now.empty()) now.push_back("cannot write " + screen_path + ": " + screen_cause_now);
  if (std::string log = ptt::log_failure(); !log.empty()) now.push_back(log);
  if (active_decoder) {
    if (std::string log = active_decoder->log_error(); !log.empty()) now.push_back(log);
  }
  const size_t first_new = output_failures.size();
  for (std::string& line : now) {
    const bool seen = std::any_of(output_failures.begin(), output_failures.end(),
                                  [&](const OutputFailure& f) { return f.line == line; });
    if (!seen) output_failures.push_back({std::move(line)});
  }
  return first_new;
}

// Says on stderr each failed output that has not been said there yet.
void say_output_failures() {
  gather_output_failures();
  for (OutputFailure& f : output_failures) {
    if (f.said_on_stderr) continue;
    std::fprintf(stderr, "mthell: %s\n", f.line.c_str());
    f.said_on_stderr = true;
  }
}

// A run that ends normally tells by its status that an output failed, and
// above all that the transmitter may be left keyed.
int status_after_outputs(int status) {
  say_output_failures();
  if (ptt::ptt_left_unsure()) return kUnkeyFailedStatus;
  return output_failures.empty() ? status : kOutputFailedStatus;
}

// Completes the outputs, and says each of them that failed on the way and
// has not been said yet.
void finish_station() {
  if (!active_station) return;
  active_station->finish();
  say_output_failures();
}

// A usage error of the console's options or of a command's: one line, with
// where that command's options are listed.
int usage_error(Command command, const std::string& message) {
  const std::string help =
      command == Command::kConsole ? std::string("mthell --help") : "mthell " + std::string(command_name(command)) + " --help";
  std::fprintf(stderr, "mthell: %s (try '%s')\n", message.c_str(), help.c_str());
  return kUsageStatus;
}

// The band that a waterfall picture shows: every grid the options can reach.
audio::WaterfallConfig band_for(const Options& o) {
  audio::WaterfallConfig band;
  if (o.command == Command::kSend) {
    band.lowest_hz = grid_lowest_hz(o.speed, o.lsb, o.tone_base_hz);
    band.highest_hz = grid_highest_hz(o.speed, o.lsb, o.tone_base_hz);
    band.spacing_hz = freqstep[o.speed];
    band.column_ms = mthell_char_ms(kIdleCode, o.speed, o.big ? 1 : 0);
    band.flip = o.lsb;
    return band;
  }
  // The console may change speed and sideband at any time: show the widest
  // grid, at speed setting 1, both sidebands.
  band.lowest_hz = grid_lowest_hz(1, false, o.tone_base_hz);
  band.highest_hz = grid_highest_hz(1, true, o.tone_base_hz);
  band.spacing_hz = freqstep[1];
  band.column_ms = mthell_char_ms(kIdleCode, 1, 0);
  band.flip = false;
  return band;
}

// Sets up the transmitter keying; registered before the outputs' cleanup, so
// on every way out the audio drains before the rig is let go. A rig that
// cannot be reached is no usage error: `unreachable` says why, and the run
// can go on without keying. False only for a usage error.
bool start_keying(const Options& o, Station& station, std::string& unreachable) {
  ptt::PttSettings settings = o.ptt;
  settings.latency_ms = o.latency_ms;
  // A CM108 sound card found on the bus is taken on the card that plays.
  settings.sound_card = station.device_name().empty() ? o.device : station.device_name();
  std::string error;
  if (!ptt::start_ptt(settings, station.clock(), error, unreachable)) {
    std::fprintf(stderr, "mthell: %s\n", error.c_str());
    return false;
  }
  ptt::watch_sound_card([&station] { return station.card_playing(); });
  return true;
}

// The normal end with keying: the last tone and the tail go out, the audio
// drains, then the rig is let go (before the screen is handed back).
void end_keying(Station& station) {
  if (!ptt::ptt_in_use()) return;
  ptt::wind_down_ptt();
  station.finish();
  ptt::stop_ptt();
}

// Whether the run plays on the sound card: the console at a terminal and a
// send without files do unless told not to; a scripted run or a run into
// files only when a device is named, or when the transmitter is keyed, which
// must get the signal.
bool wants_device(const Options& o, bool files_or_script) {
  if (o.no_device) return false;
  return !files_or_script || !o.device.empty() || keys_transmitter(o);
}

// A line about the outputs while the program runs (the sound card lost or
// back, an output that failed): on stderr, or in the console's bottom row,
// where it does not disturb the screens (yellow on black; the next drawing
// there replaces it). A failed output is said again on stderr at the end
// when the screen showed it, since the screen goes then.
class OutputNotices final : public platform::TickListener {
 public:
  OutputNotices(Station& station, bool on_screen) : station_(station), on_screen_(on_screen) {}
  void show_on_tape(receive::Tape* tape) { tape_ = tape; }
  // The contact log's trouble, said once the screen is up.
  void watch_log(ContactLogFile* log) { log_ = log; }
  // A line to say on the first tick (on the screen, where the operator
  // looks; a run without one has said it on stderr already).
  void say_at_start(const std::string& m) {
    if (on_screen_) at_start_.push_back(m);
  }
  void on_tick() override {
    // Once the console's screen is up: drawing it would wipe the line.
    if (!at_start_.empty() && console_drawn()) {
      for (const std::string& m : at_start_) say(m);
      at_start_.clear();
    }
    say(station_.take_audio_message());
    // The keying's turns also on the tape's top line, where an operator
    // reading the reply looks.
    for (std::string m = ptt::take_ptt_notice(); !m.empty(); m = ptt::take_ptt_notice()) {
      say(m);
      if (tape_) tape_->show_notice(m);
      // The guard may have written on the terminal: every cell drawn anew.
      if (on_screen_) platform::repaint_terminal();
    }
    say(take_macro_notice());
    if (log_ && console_drawn()) say(log_->take_notice());
    say(take_cq_repeat_notice());
    for (size_t i = gather_output_failures(); i < output_failures.size(); ++i) {
      say(output_failures[i].line);
      output_failures[i].said_on_stderr = !on_screen_;
    }
  }
  // A line said now (in the bottom row, or on stderr without a screen).
  void say_now(const std::string& m) { say(m); }

 private:
  void say(const std::string& m) {
    if (m.empty()) return;
    if (!on_screen_) {
      end_progress_line();
      std::fprintf(stderr, "mthell: %s\n", m.c_str());
      return;
    }
    platform::TextScreen& screen = platform::screen();
    for (int col = 1; col <= platform::TextScreen::kCols; ++col) {
      const size_t i = static_cast<size_t>(col - 1);
      const uint8_t ch = i < m.size() ? static_cast<uint8_t>(m[i]) : ' ';
      screen.set_cell(col, platform::TextScreen::kRows, platform::Cell{ch, 14, 0});
    }
  }

  Station& station_;
  bool on_screen_;
  receive::Tape* tape_ = nullptr;
  ContactLogFile* log_ = nullptr;
  std::vector<std::string> at_start_;
};

// The TX mark as the screen shows it (top right) and the buffer, for the
// tape while it stands in for the screen.
// Where the terminal has no rows for the tape below the screen, the bottom
// row says once, when the screen is first up, that F10 shows it.
class TapeBesideConsole final : public platform::TickListener {
 public:
  TapeBesideConsole(ConsoleReceiver& receiver, const platform::TerminalView& view, OutputNotices& notices)
      : receiver_(receiver), view_(view), notices_(notices) {}
  void on_tick() override {
    if (!told_ && console_drawn() && view_.pane_hidden()) {
      told_ = true;
      notices_.say_now("Receive tape: F10 shows it (and F10 again this screen); 38 rows show both");
    }
    const platform::TextScreen& screen = platform::screen();
    const bool keyed = screen.cell(77, 1).ch == 'T' && screen.cell(78, 1).ch == 'X';
    std::string buffer = console_buffer_text();
    std::string shown;
    for (const char c : buffer) shown += c == kCwidMark ? std::string("\u2192") : std::string(1, c);
    receiver_.show_transmitter(keyed, shown);
  }

 private:
  ConsoleReceiver& receiver_;
  const platform::TerminalView& view_;
  OutputNotices& notices_;
  bool told_ = false;
};

int list_devices() {
  audio::AudioSystem system;
  if (!system.ok()) {
    std::fprintf(stderr, "mthell: %s\n", system.error().c_str());
    return 1;
  }
  const std::vector<std::string> output_names = system.output_devices(), input_names = system.input_devices();
  if (output_names.empty() && input_names.empty()) {
    // As when there is no audio system at all: nothing to choose from.
    std::fprintf(stderr, "mthell: no sound devices found (driver %s); is a sound server running?\n",
                 system.driver().c_str());
    return 1;
  }
  std::printf("Sound devices (%s):\n", system.driver().c_str());
  const bool server = system.driver() == "pulseaudio" || system.driver() == "pipewire";
  // Each by the name SDL gives it, and the sound server's own name after it.
  auto list = [&](const char* kind, const std::vector<std::string>& names, const std::string& def, bool inputs) {
    const std::vector<audio::ServerName> own = server ? audio::sound_server_names(inputs) : std::vector<audio::ServerName>{};
    for (const std::string& name : names) {
      std::string also;
      for (const audio::ServerName& s : own)
        if (s.description == name && s.name != name) also += "  (" + s.name + ")";
      std::printf("  %-7s %s%s%s\n", kind, name.c_str(), also.c_str(), name == def ? "   (default)" : "");
    }
  };
  list("output", output_names, system.default_output(), false);
  // Inputs, for --rx-device and monitor.
  list("input", input_names, system.default_input(), true);
  return 0;
}

// Opens the outputs and, when the run wants it, the sound card; paces the
// clock (as fast as the CPU allows only for an unattended run with no card),
// installs the station, keys the transmitter when asked, and arranges that
// every way out completes the outputs. An unattended run is one into files or
// from a key script. False after a usage error has been said. A sound card
// that cannot be opened is no usage error: audio_problem says why, and the
// transmitter is then not keyed at all (it would get no audio). Nor is a rig
// that cannot be reached: ptt_problem says why.
bool start_station(const Options& o, Station& station, bool unattended, std::string& audio_problem,
                   std::string& ptt_problem) {
  std::string error;
  if (!station.open(o, band_for(o), error)) {
    std::fprintf(stderr, "mthell: %s\n", error.c_str());
    return false;
  }
  const bool live = wants_device(o, unattended);
  if (live) audio_problem = station.open_device(o);
  station.clock().set_pacing(unattended && !live && !o.realtime ? platform::Pacing::kNone
                                                                : platform::Pacing::kSystemClock);
  station.install();
  platform::install_output_level(&station.clock());
  platform::set_output_level_db(o.level_db);
  // Signals are caught from here on and acted on at every tick, in every mode.
  platform::watch_for_stops(station.clock());
  if (audio_problem.empty() && !start_keying(o, station, ptt_problem)) return false;
  active_station = &station;
  platform::register_cleanup(finish_station);
  return true;
}

// Removes a file the run made, when it is a file (not a device or a pipe).
void remove_file(const std::string& path) {
  struct stat st {};
  if (!path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
}

// Sending is the whole job: a sound card or a PTT that cannot be had at the
// start is an error, and nothing is sent.
int run_send(const Options& o) {
  SendInput input = o.text_given ? SendInput::text(o.text) : SendInput::stream(STDIN_FILENO);
  Station station;
  const bool files = !o.wav_path.empty() || !o.capture_path.empty() || !o.png_path.empty();
  std::string audio_problem, ptt_problem;
  if (!start_station(o, station, files, audio_problem, ptt_problem)) return kUsageStatus;
  if (!audio_problem.empty() || !ptt_problem.empty()) {
    std::fprintf(stderr, "mthell: %s; nothing sent\n", (audio_problem.empty() ? ptt_problem : audio_problem).c_str());
    // Nothing was sent, so nothing is recorded: no empty recording, picture
    // or event log is left behind.
    station.discard_outputs();
    platform::run_cleanups();
    remove_file(o.ptt.log_path);
    active_station = nullptr;
    return kCannotTransmitStatus;
  }
  OutputNotices notices(station, false);
  station.clock().add_listener(&notices);
  const int status = send_text(o, input, station.clock().pacing() != platform::Pacing::kNone);
  end_keying(station);
  platform::run_cleanups();
  active_station = nullptr;
  return status_after_outputs(status);
}

int run_render_vgm(const Options& o) {
  std::string error;
  const audio::RenderResult result = audio::render_vgm(o.vgm_in.c_str(), o.vgm_out.c_str(), o.wav_rate_hz, error);
  if (result == audio::RenderResult::kRendered) return 0;
  std::fprintf(stderr, "mthell: %s\n", error.c_str());
  switch (result) {
    case audio::RenderResult::kCannotCreate:
      return kUsageStatus;
    case audio::RenderResult::kWriteFailed:
      return kOutputFailedStatus;
    default:
      return 1;
  }
}

// A scripted run's screens: with the status row below them when $LINES
// gives the run a 26th row, as a terminal of that size shows it.
bool screens_with_status_row = false;
void dump_screen(std::FILE* out) {
  if (screens_with_status_row) {
    platform::dump_with_status_row(out, platform::screen(), platform::status_row());
  } else {
    platform::screen().dump(out);
  }
}

// The last screen, unless a snap before it could not be written.
void dump_final_screen() {
  if (!screen_file) return;
  const bool snaps_ok = key_script.snap_error().empty();
  if (snaps_ok) {
    errno = 0;
    dump_screen(screen_file);
    if (std::fflush(screen_file) != 0 || std::ferror(screen_file)) screen_cause = std::strerror(errno ? errno : EIO);
  }
  if (std::fclose(screen_file) != 0 && snaps_ok && screen_cause.empty()) screen_cause = std::strerror(errno);
  screen_file = nullptr;
}

// A line for the 80-column screen that ends with what to do about a sound
// card that cannot be had: the cause is cut to make room, the hint never.
std::string screen_line_with_hint(const std::string& problem) {
  static constexpr std::string_view kHint = " - see --list-devices, or --no-device";
  // One column short of the width: a full row would wrap the cursor onto the next.
  const size_t room = platform::TextScreen::kCols - 1 - kHint.size();
  std::string line = problem;
  while (!line.empty() && (line.back() == '.' || line.back() == ' ')) line.pop_back();
  if (line.size() > room) line = line.substr(0, room - 3) + "...";
  return line + std::string(kHint);
}

// How the status row names the keying.
std::string keying_name(const Options& o) {
  static constexpr const char* kNames[] = {"VOX", "PTT hamlib", "PTT rts", "PTT dtr", "PTT cm108", "PTT gpio"};
  return kNames[static_cast<int>(o.ptt.method)];
}

// The operator's station around the console: the call signs given for the
// run and by the settings, the macros (an unknown tag is said once here, on
// stderr, before the terminal is taken), the keys that act at once, the
// status row and, when nothing keys the rig, the TX mark.
std::vector<std::string> start_operator_station(const Options& o, Station& station) {
  std::vector<std::string> said;
  set_run_callsign(o.call.c_str());
  set_default_callsign(o.settings_call.c_str());
  std::vector<std::string> told;
  for (int slot = 0; slot < kMacroKeys; ++slot) {
    set_macro(slot, o.macros[static_cast<size_t>(slot)]);
    std::istringstream tags(unknown_macro_tags(o.macros[static_cast<size_t>(slot)]));
    for (std::string tag; tags >> tag;) {
      if (std::find(told.begin(), told.end(), tag) != told.end()) continue;
      told.push_back(tag);
      said.push_back(std::string("macro ") + macro_key_name(slot) + ": unknown tag " + tag + " is sent as it stands");
      std::fprintf(stderr, "mthell: %s\n", said.back().c_str());
    }
  }
  static OperatorKeys operator_keys;
  operator_keys.install(station.clock());
  static StatusLine status(station.device_name(), keying_name(o), o.id_interval_min);
  status = StatusLine(station.device_name(), keying_name(o), o.id_interval_min);
  station.clock().add_listener(&status);
  // The repeating CQ listens once the rig is let go after a call: the last
  // tone's release, the audio queued ahead of the card and the PTT tail. It
  // starts no call once the transmit time-out has passed since F2.
  const int unkey_ms = ptt::PttKeyer::kReleaseMs + o.latency_ms + (ptt::ptt_in_use() ? o.ptt.tail_ms : 0);
  set_cq_repeat(o.cq_repeat_s, static_cast<uint32_t>(unkey_ms), static_cast<uint64_t>(o.ptt.timeout_min * 60000));
  if (!ptt::ptt_in_use()) {
    static VoxMark vox(station.clock(), o.latency_ms);
    platform::install_transmitter(&vox);
    station.clock().add_listener(&vox);
  }
  return said;
}

// The contact log (Ctrl-L), and the rig's dial read beside the keying for
// it and the status row when the rig is behind rigctld.
ContactLogFile& start_contact_log(const Options& o, Station& station) {
  static ContactLogFile log(o.log_path.empty() ? default_log_path() : o.log_path, o.log_path.empty());
  log = ContactLogFile(o.log_path.empty() ? default_log_path() : o.log_path, o.log_path.empty());
  log.check();
  platform::install_contact_log(&log);
  set_running_contact_log(&log);
  station.clock().add_listener(&log);
  if (o.ptt.method == ptt::PttMethod::kHamlib && ptt::RigFrequency::readable_beside_keying(o.ptt.rig_model)) {
    static ptt::RigFrequency dial;
    dial.start(o.ptt.rig_model, o.ptt.rig_port);
    station.clock().add_listener(&dial);
    ptt::set_rig_frequency(&dial);
    log.read_dial_from([] { return dial.dial_hz(); });
    platform::register_cleanup([] {
      ptt::set_rig_frequency(nullptr);
      dial.stop();
    });
  }
  return log;
}

int run_console(const Options& o) {
  const bool scripted = !o.keys_path.empty();
  if (!scripted && !platform::is_terminal()) {
    std::fprintf(stderr,
                 "mthell: the console needs a terminal; for a run without one, give the keys "
                 "with --keys FILE\n");
    return kUsageStatus;
  }
  platform::KeyScript& script = key_script;
  std::string error;
  // Before anything is set up: the console would be drawn nowhere.
  if (!scripted && !platform::terminal_usable(error)) {
    std::fprintf(stderr, "mthell: %s\n", error.c_str());
    return kUsageStatus;
  }
  if (scripted && !script.load(o.keys_path, error)) return usage_error(Command::kConsole, error);
  if (!o.screen_path.empty()) {
    screen_path = o.screen_path;
    screen_file = std::fopen(o.screen_path.c_str(), "a");
    if (!screen_file) {
      std::fprintf(stderr, "mthell: cannot write %s: %s\n", o.screen_path.c_str(), std::strerror(errno));
      return kUsageStatus;
    }
  }
  if (!o.rx_log_path.empty() && !o.rx_device.empty()) {
    rx_log = std::fopen(o.rx_log_path.c_str(), "a");
    if (!rx_log) {
      std::fprintf(stderr, "mthell: cannot write %s: %s\n", o.rx_log_path.c_str(), std::strerror(errno));
      return kUsageStatus;
    }
  }
  Station station;
  std::string audio_problem, ptt_problem;
  if (!start_station(o, station, scripted, audio_problem, ptt_problem)) return kUsageStatus;
  // Said once, before the terminal starts; the run goes on unkeyed.
  if (!ptt_problem.empty())
    std::fprintf(stderr, "mthell: %s; going on without keying the transmitter\n", ptt_problem.c_str());
  const std::string unkeyed =
      !audio_problem.empty() && keys_transmitter(o) ? "The transmitter is not keyed: it would get no audio." : "";
  platform::register_cleanup(dump_final_screen);
  const std::vector<std::string> tags_said = start_operator_station(o, station);
  static platform::TerminalKeys terminal_keys;
  static platform::TerminalView view;
  OutputNotices notices(station, !scripted);
  // Said on stderr before the terminal was taken; said again where the
  // operator looks.
  std::string tags_line;
  for (const std::string& line : tags_said) tags_line += (tags_line.empty() ? "" : "; ") + line;
  if (!tags_line.empty()) notices.say_at_start(tags_line);
  if (scripted) {
    const char* lines = std::getenv("LINES");
    screens_with_status_row = lines && std::atoi(lines) > platform::TextScreen::kRows;
    script.set_snap_output(screen_file, dump_screen);
    platform::install_keys(&script);
    if (!audio_problem.empty())
      std::fprintf(stderr, "mthell: %s%s\n", audio_problem.c_str(),
                   unkeyed.empty() ? "" : "; going on without keying the transmitter");
  } else {
    if (!platform::start_terminal(error)) {
      platform::run_cleanups();
      std::fprintf(stderr, "mthell: %s\n", error.c_str());
      return kUsageStatus;
    }
    platform::install_keys(&terminal_keys);
    station.clock().add_listener(&terminal_keys);  // keys are read as they come, not only at key phases
    station.clock().add_listener(&view);
    if (!audio_problem.empty()) {
      // Said as a missing chip is: the line, then a key to go on.
      platform::printf("%s\n", screen_line_with_hint(audio_problem).c_str());
      if (!unkeyed.empty()) platform::printf("%s\n", unkeyed.c_str());
      platform::printf("Press any key to return");
      (void)platform::getch();
      platform::clrscr();
    }
  }
  station.clock().add_listener(&notices);
  ContactLogFile& contact_log = start_contact_log(o, station);
  notices.watch_log(&contact_log);
  if (!o.rx_device.empty()) {
    // The tape is read on the clock's ticks and drawn on the next, with the
    // screen; the receive grid lies on the transmit grid unless told otherwise.
    const receive::RxSetting rx{o.rx_speed, o.rx_lsb, o.rx_big, o.rx_tone_base_hz ? o.rx_tone_base_hz : o.tone_base_hz};
    static ConsoleReceiver receiver(view, rx, o.rx_speed_given ? receive::Tape::Choice::kLocked : receive::Tape::Choice::kFound);
    receiver.tape().set_afc(!o.no_afc);
    static receive::DecoderSink decoder(receiver.tape());
    if (rx_log) decoder.set_log(rx_log, o.rx_log_path);
    // A decoded line that names the other station may be where the contact began.
    contact_log.read_lines_from([] { return decoder.lines(); });
    active_decoder = &decoder;
    receiver.add_sink(&decoder);
    receiver.start(o.rx_device);
    station.clock().add_listener(&receiver);
    static TapeBesideConsole transmitter(receiver, view, notices);
    station.clock().add_listener(&transmitter);
    // The last line is read to its end and logged on every way out.
    platform::register_cleanup([] {
      if (active_decoder) active_decoder->finish();
    });
    notices.show_on_tape(&receiver.tape());
    receiver.tape().set_look(tape_look(o));
    console_tape = &receiver.tape();
  }
  // In front of every other taker of keys: any key stops the repeating CQ.
  static CqRepeatWatch cq_watch;
  if (active_decoder) {
    cq_watch.install(station.clock(), [] { return active_decoder->lines(); });
  } else {
    cq_watch.install(station.clock(), {});
  }
  // The setting the console starts with; F4, F9 and F7 change it from there.
  usblsb = o.lsb ? -1 : 1;
  bl = o.big ? 1 : 0;
  const int status = console_main(o.speed);
  end_keying(station);
  if (!scripted) platform::end_terminal_session(platform::screen());
  if (console_tape) {
    if (const std::string keep = tape_look_to_keep(console_tape->look(), o); !keep.empty())
      std::fprintf(stderr, "mthell: %s\n", keep.c_str());
  }
  if (status != 1) {
    platform::run_cleanups();
    std::fprintf(stderr, "mthell: the input ended at the call sign prompt; no call sign was entered\n");
    return kNoCallsignStatus;
  }
  platform::run_cleanups();
  active_station = nullptr;
  return status_after_outputs(status);
}

}  // namespace

int program_main(int argc, char** argv) {
  Options o;
  std::string error;
  if (!load_options(argc, argv, o, error)) return usage_error(o.command, error);
  if (o.show_config) {
    std::fputs(show_config(o).c_str(), stdout);
    return 0;
  }
  tone_base_hz = o.tone_base_hz;
  switch (o.action) {
    case Action::kHelp:
      std::fputs(help_text(o.command, o.command == Command::kConsole ? audio::default_output_device_name() : "")
                     .c_str(),
                 stdout);
      return 0;
    case Action::kVersion:
      std::printf("mthell %s%s\n", MTHELL_VERSION, sizeof MTHELL_COMMIT > 1 ? " (git " MTHELL_COMMIT ")" : "");
      return 0;
    case Action::kHelpOptions:
      print_option_table(stdout);
      return 0;
    case Action::kListDevices:
      return list_devices();
    case Action::kRun:
      break;
  }
  switch (o.command) {
    case Command::kSend:
      return run_send(o);
    case Command::kRenderVgm:
      return run_render_vgm(o);
    case Command::kMonitor:
      return run_monitor(o);
    case Command::kDecode:
      return decode_main(o);
    case Command::kConsole:
      break;
  }
  return run_console(o);
}
