#include "app/monitor_command.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/audio/audio_file_reader.h"
#include "platform/audio/device_source.h"
#include "platform/audio/waterfall_sink.h"
#include "platform/delay.h"
#include "platform/keyboard.h"
#include "platform/sample_clock.h"
#include "platform/shutdown.h"
#include "platform/stop_watcher.h"
#include "platform/terminal/key_script.h"
#include "platform/terminal/pane_view.h"
#include "platform/terminal/terminal_keys.h"
#include "platform/terminal/terminal_session.h"
#include "platform/terminal/terminal_view.h"
#include "receive/tape/decoder_sink.h"
#include "receive/tape/tape.h"

namespace {

// Status 1 is kept for a recording that cannot be opened; an output file or a terminal that cannot
// be had gives 2, as a bad option does.
constexpr int kUsageStatus = 2;
constexpr int kInputStatus = 1;
// One look at the keys and the input per this much program time.
constexpr uint16_t kStepMs = 10;
// The screen size of an unattended run, used where COLUMNS or LINES is unset, empty or too small.
constexpr int kUnattendedCols = 80;
constexpr int kUnattendedRows = 25;

struct MonitorOptions {
  std::string rx_device;
  std::string file;
  receive::RxSetting setting;
  bool locked = false;  // the setting given: else found per transmission
  std::string png_path;
  std::string log_path;
  bool fast = false;
  bool afc = true;
  std::string keys_path;
  std::string screen_path;
  receive::TapeLook look;
};

int usage_error(const std::string& message) {
  std::fprintf(stderr, "mthell: %s (try 'mthell monitor --help')\n", message.c_str());
  return kUsageStatus;
}

// What the command line gives the run (checked already).
MonitorOptions monitor_options(const Options& given) {
  MonitorOptions o;
  o.rx_device = given.rx_device;
  o.file = given.input_path;
  o.setting.speed = given.rx_speed;
  o.setting.lsb = given.rx_lsb;
  o.setting.big = given.rx_big;
  o.locked = given.rx_speed_given;
  if (given.rx_tone_base_hz) o.setting.tone_base_hz = given.rx_tone_base_hz;
  o.log_path = given.rx_log_path;
  o.png_path = given.png_path;
  o.fast = given.fast;
  o.afc = !given.no_afc;
  o.keys_path = given.keys_path;
  o.screen_path = given.screen_path;
  o.look = tape_look(given);
  return o;
}

// Reads a screen dimension from the environment. Text that is no number counts as 0, values below
// `least` give the fallback, and large ones are cut to 2000: COLUMNS=5000 yields 2000.
int env_size(const char* name, int fallback, int least) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  const int n = std::atoi(v);
  return n >= least ? std::min(n, 2000) : fallback;
}

// What the tape is fed from, once per step of program time.
class ReceiveInput final : public platform::TickListener {
 public:
  // `png` may be null, when no picture was asked for. The objects are borrowed and must outlive
  // the clock's ticks.
  ReceiveInput(platform::SampleClock& clock, receive::Tape& tape, audio::WaterfallSink* png)
      : clock_(clock), tape_(tape), png_(png) {}

  // Call this or use_device(), not both: on_tick() looks at the file first and would never come to
  // the device.
  void use_file(audio::AudioFileReader* file, const std::string& name) {
    file_ = file;
    file_name_ = name;
  }
  void use_device(audio::DeviceSource* device, bool say_on_stderr) {
    device_ = device;
    say_on_stderr_ = say_on_stderr;
  }
  // Another taker of the received audio at the tape's rate (a decoder).
  void add_sink(platform::AudioSink* sink) { sinks_.push_back(sink); }
  bool file_ended() const { return file_ && file_->ended(); }

  void feed() {
    if (buf_.empty()) return;
    tape_.write(buf_);
    if (png_) png_->write(buf_);
    for (platform::AudioSink* sink : sinks_) sink->write(buf_);
  }

  void on_tick() override {
    buf_.clear();
    if (file_) {
      // As much of the file as program time has reached.
      const uint64_t due = clock_.samples_rendered();
      if (due > fed_ && !file_->ended()) {
        buf_.resize(static_cast<size_t>(due - fed_));
        buf_.resize(file_->read(buf_.data(), buf_.size()));
        fed_ = due;
      }
      if (file_->ended() && !ended_) {
        ended_ = true;
        tape_.set_input_state("End of " + file_name_);
        // What it read is read to its end and shown now; from here on only
        // keys come, and they are waited for at the pace of the clock.
        if (!buf_.empty()) feed();
        buf_.clear();
        for (platform::AudioSink* sink : sinks_) sink->finish();
        clock_.set_pacing(platform::Pacing::kSystemClock);
      }
    } else if (device_) {
      device_->read(buf_);
      const std::string message = device_->take_message();
      if (!message.empty() && say_on_stderr_) std::fprintf(stderr, "mthell: %s\n", message.c_str());
      tape_.set_input_state(device_->problem());
      if (!message.empty() && device_->problem().empty()) tape_.show_notice(message);
    }
    feed();
  }

 private:
  platform::SampleClock& clock_;
  receive::Tape& tape_;
  audio::WaterfallSink* png_;
  audio::AudioFileReader* file_ = nullptr;
  std::string file_name_;
  audio::DeviceSource* device_ = nullptr;
  bool say_on_stderr_ = false;
  uint64_t fed_ = 0;
  bool ended_ = false;
  std::vector<int16_t> buf_;
  std::vector<platform::AudioSink*> sinks_;
};

// The run's outputs, completed on every way out (Esc, the end, a signal): the
// picture finished (its failure said once), the reading caught up so that
// the last screen shows all it read, the last screen written.
struct Outputs {
  receive::Tape& tape;
  receive::DecoderSink& decoder;
  audio::WaterfallSink* png = nullptr;
  std::FILE* screen_file = nullptr;
  bool log_failure_said = false;

  void finish() {
    if (png) {
      png->finish();
      if (png->failed()) std::fprintf(stderr, "mthell: %s\n", png->error().c_str());
      png = nullptr;
    }
    decoder.finish();
    if (!decoder.log_error().empty() && !log_failure_said) {
      log_failure_said = true;
      std::fprintf(stderr, "mthell: %s\n", decoder.log_error().c_str());
    }
    if (screen_file) {
      tape.cells().dump(screen_file);
      std::fclose(screen_file);
      screen_file = nullptr;
    }
  }
};

struct CloseFile {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The program-wide hooks a run installs point at its own objects: they go
// with them.
struct InstalledForTheRun {
  InstalledForTheRun() = default;
  InstalledForTheRun(const InstalledForTheRun&) = delete;
  InstalledForTheRun& operator=(const InstalledForTheRun&) = delete;
  ~InstalledForTheRun() {
    platform::install_keys(nullptr);
    platform::install_delay(nullptr);
  }
};

}  // namespace

int run_monitor(const Options& given) {
  const MonitorOptions o = monitor_options(given);
  std::string error;

  const bool on_terminal = platform::is_terminal();
  const bool scripted = !o.keys_path.empty();
  const bool unattended = scripted || (!on_terminal && (!o.screen_path.empty() || !o.png_path.empty()));
  if (!unattended && !on_terminal) {
    std::fprintf(stderr,
                 "mthell: monitor needs a terminal; for a run without one, give --keys FILE or "
                 "--screen FILE\n");
    return kUsageStatus;
  }
  platform::KeyScript script;
  if (scripted && !script.load(o.keys_path, error)) return usage_error(error);

  // The input first: a file that cannot be read ends the run before anything starts.
  audio::AudioFileReader file;
  audio::DeviceSource device;
  // At the tape's rate, carrying the grid the tape and its reading start on.
  audio::AudioFileReader::Request request;
  request.rate_hz = receive::kTapeRateHz;
  request.highest_tone_hz = receive::highest_tone_hz(o.setting.tone_base_hz);
  if (!o.file.empty() && !file.open(o.file, request, error)) {
    std::fprintf(stderr, "mthell: %s\n", error.c_str());
    return kInputStatus;
  }
  std::unique_ptr<std::FILE, CloseFile> screen_file;
  if (!o.screen_path.empty()) {
    screen_file.reset(std::fopen(o.screen_path.c_str(), "a"));
    if (!screen_file) {
      std::fprintf(stderr, "mthell: cannot write %s: %s\n", o.screen_path.c_str(), std::strerror(errno));
      return kUsageStatus;
    }
  }
  std::unique_ptr<std::FILE, CloseFile> rx_log;
  if (!o.log_path.empty()) {
    rx_log.reset(std::fopen(o.log_path.c_str(), "a"));
    if (!rx_log) {
      std::fprintf(stderr, "mthell: cannot write %s: %s\n", o.log_path.c_str(), std::strerror(errno));
      return kUsageStatus;
    }
  }
  std::unique_ptr<audio::WaterfallSink> png;
  if (!o.png_path.empty()) {
    // The picture of the setting the run starts with, the band where our chip sounds it.
    const receive::RxSetting& s = o.setting;
    audio::WaterfallConfig cfg;
    cfg.lowest_hz = grid_lowest_hz(s.speed, s.lsb, s.tone_base_hz);
    cfg.highest_hz = grid_highest_hz(s.speed, s.lsb, s.tone_base_hz);
    cfg.spacing_hz = s.spacing_hz();
    cfg.column_ms = s.column_ms();
    cfg.flip = s.lsb;
    cfg.rate_hz = receive::kTapeRateHz;
    png = std::make_unique<audio::WaterfallSink>(cfg);
    if (!png->open(o.png_path.c_str(), error)) {
      std::fprintf(stderr, "mthell: %s\n", error.c_str());
      return kUsageStatus;
    }
  }

  platform::SilentSource silence(receive::kTapeRateHz);
  platform::SampleClock clock(&silence);
  platform::TerminalKeys terminal_keys;
  const InstalledForTheRun installed;
  const bool from_file = !o.file.empty();
  clock.set_pacing(from_file && o.fast ? platform::Pacing::kNone : platform::Pacing::kSystemClock);
  platform::install_delay(&clock);

  receive::Tape tape(o.setting, o.locked ? receive::Tape::Choice::kLocked : receive::Tape::Choice::kFound,
                     o.afc ? receive::Tape::Afc::kOn : receive::Tape::Afc::kOff);
  tape.set_key_help("Esc end");
  tape.set_look(o.look);
  ReceiveInput input(clock, tape, png.get());
  // What the tape shows, read as text on the line under it.
  receive::DecoderSink decoder(tape);
  // A file read as fast as the CPU allows runs ahead of any reading: the
  // reading is waited for instead of given up.
  decoder.set_waits_for_reading(from_file && o.fast);
  // A recording's lines are timed from its start; an input's by UTC.
  decoder.set_line_time(from_file ? receive::LineTime::kIntoRecording : receive::LineTime::kUtc);
  if (rx_log) decoder.set_log(rx_log.get(), o.log_path);
  input.add_sink(&decoder);
  if (from_file) {
    input.use_file(&file, std::filesystem::path(o.file).filename().string());
  } else {
    device.open(o.rx_device, receive::kTapeRateHz);
    input.use_device(&device, unattended);
    if (unattended && !device.problem().empty()) std::fprintf(stderr, "mthell: %s\n", device.problem().c_str());
    (void)device.take_message();  // said above, or shown on the view
  }
  Outputs outputs{tape, decoder, png.get(), screen_file.release()};
  const platform::ScopedCleanup finish_outputs([&outputs] { outputs.finish(); });
  // Signals are caught from here on and acted on at every tick.
  platform::watch_for_stops(clock);
  clock.add_listener(&input);

  platform::PaneView view(tape, platform::TerminalView::kPaneMinCols, platform::TerminalView::kPaneMinRows);
  if (unattended) {
    tape.fit(env_size("COLUMNS", kUnattendedCols, platform::TerminalView::kPaneMinCols),
             env_size("LINES", kUnattendedRows, platform::TerminalView::kPaneMinRows), platform::TerminalStyle{});
    script.set_snap_output(outputs.screen_file, [&tape](std::FILE* out) { tape.cells().dump(out); });
    platform::install_keys(&script);
  } else {
    if (!platform::start_terminal(error)) {
      platform::run_cleanups();
      std::fprintf(stderr, "mthell: %s\n", error.c_str());
      return kUsageStatus;
    }
    platform::install_keys(&terminal_keys);
    clock.add_listener(&terminal_keys);  // keys are read as they come
    clock.add_listener(&view);
  }

  for (;;) {
    bool done = false;
    while (!done && platform::kbhit()) {
      const uint16_t code = static_cast<uint16_t>(platform::bioskey(0));
      if ((code & 0xFF) == 27) done = true;
      else tape.handle_key(code);
    }
    if (done) break;
    // Nothing more will come but keys: a finished script then ends the run
    // with its Esc, and a file's run without one ends here (a device's runs
    // until a signal ends it).
    const bool only_keys = !from_file || input.file_ended();
    if (from_file && only_keys && unattended && !scripted) break;
    platform::set_waiting_for_keys(only_keys);
    platform::delay(kStepMs);
  }
  if (!unattended) platform::restore_terminal();
  platform::run_cleanups();
  if (const std::string keep = tape_look_to_keep(tape.look(), given); !keep.empty())
    std::fprintf(stderr, "mthell: %s\n", keep.c_str());
  return 0;
}
