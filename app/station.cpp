/*
 * Wires the sound path together: the sample clock takes its signal from the chip, or from silence,
 * and feeds the sinks added to it, while the register capture watches the ports instead. open()
 * comes before open_device(), since it may replace the clock the card is added to. install() then
 * hands ports and clock to the platform layer, and finish() or discard_outputs() ends the run.
 */
#include "app/station.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/audio/device_sink.h"
#include "platform/audio/resource_limits.h"
#include "platform/vgm/vgm_capture.h"
#include "platform/audio/waterfall_sink.h"
#include "platform/audio/wav_sink.h"
#include "platform/delay.h"
#include "platform/ports.h"

Station::Station() = default;
// The body runs while the members still exist, so the clock can finish the sinks it was given as
// raw pointers.
Station::~Station() { finish(); }

bool Station::open(const Options& o, const audio::WaterfallConfig& band, std::string& error) {
  no_chip_ = o.no_chip;
  file_paths_.clear();
  for (const std::string* path : {&o.wav_path, &o.capture_path, &o.png_path})
    if (!path->empty()) file_paths_.push_back(*path);
  // Must precede the level and the sinks, which were otherwise set on the clock being replaced.
  if (no_chip_) clock_ = platform::SampleClock(&silence_);
  clock_.set_level_db(o.level_db);
  if (!o.wav_path.empty()) {
    wav_ = std::make_unique<audio::WavSink>(o.wav_rate_hz);
    if (!wav_->open(o.wav_path.c_str(), error)) return false;
    clock_.add_sink(wav_.get());
  }
  if (!o.capture_path.empty()) {
    capture_ = std::make_unique<audio::VgmCapture>(clock_);
    if (!capture_->open(o.capture_path.c_str(), error)) return false;
    ports_.set_observer(capture_.get());
  }
  if (!o.png_path.empty()) {
    png_ = std::make_unique<audio::WaterfallSink>(band);
    if (!png_->open(o.png_path.c_str(), error)) return false;
    clock_.add_sink(png_.get());
  }
  return true;
}

std::string Station::open_device(const Options& o) {
  device_ = std::make_unique<audio::DeviceSink>();
  std::string error;
  if (!device_->open(o.device, o.latency_ms, error)) {
    // The queries below read a null device_ as no card, so one that failed to open is not kept.
    device_.reset();
    // A limit on the process is the real cause where it is in the way: the
    // sound system's own words would only say that no device is there.
    const std::string limit = audio::limit_in_the_way();
    return "No audio output: " + (limit.empty() ? error : limit + " (" + error + ")");
  }
  clock_.add_sink(device_.get());
  return {};
}

bool Station::card_playing() const { return device_ && device_->paces(); }

std::string Station::device_name() const { return device_ ? device_->device_name() : std::string(); }

std::string Station::take_audio_message() { return device_ ? device_->take_message() : std::string(); }

void Station::install() {
  platform::install_ports(no_chip_ ? nullptr : &ports_);
  platform::install_delay(&clock_);
}

void Station::finish() {
  if (finished_) return;
  finished_ = true;
  clock_.finish();
  if (capture_) capture_->finish();
}

void Station::discard_outputs() {
  // Comes before finish(), which ends the clock and with it the picture's sink.
  if (png_) png_->discard();
  finish();
  for (const std::string& path : file_paths_) {
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link does not count as a regular file and
    // stays.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
  }
}

std::vector<std::string> Station::output_errors() const {
  // The sound card is left out: its trouble is told through take_audio_message().
  std::vector<std::string> errors;
  if (wav_ && wav_->failed()) errors.push_back(wav_->error());
  if (capture_ && capture_->failed()) errors.push_back(capture_->error());
  if (png_ && png_->failed()) errors.push_back(png_->error());
  return errors;
}
