#pragma once
// Everything the program sounds through, set up once at start: the emulated
// chip behind the ports, the sample clock, and the outputs the options ask for.
#include <memory>
#include <string>
#include <vector>

#include "app/options.h"
#include "platform/opl2/emulated_ports.h"
#include "platform/opl2/opl2_chip.h"
#include "platform/sample_clock.h"

namespace audio {
class DeviceSink;
class WavSink;
class VgmCapture;
class WaterfallSink;
struct WaterfallConfig;
}  // namespace audio

class Station {
 public:
  Station();
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Opens every output file, the waterfall picture over the given band; on
  // failure one line in error and nothing started.
  bool open(const Options& options, const audio::WaterfallConfig& band, std::string& error);
  // Opens the sound card that feeds the transmitter. A card that cannot be
  // opened is no reason to stop: the run goes on paced by the system clock,
  // and the returned line ("No audio output: ...") says why. Empty when it
  // plays.
  std::string open_device(const Options& options);
  // A change of the sound card's state since the last call ("No audio
  // output: ...", "Audio output back: ..."), or empty.
  std::string take_audio_message();
  // The sound card the signal plays on, as the audio system names it; empty
  // when none is open.
  std::string device_name() const;
  // Whether the sound card plays now (not lost, not closed).
  bool card_playing() const;
  // Installs the ports and the clock for the core to use.
  void install();
  // Completes every output (drains, finalises files). Safe to call twice.
  void finish();
  // For a run that sends nothing: ends the outputs and removes the files
  // they made, so none is left behind (a device or a pipe named as one is
  // left alone). finish() then does nothing.
  void discard_outputs();

  platform::SampleClock& clock() { return clock_; }
  // Each output that has failed while running, one line each ("cannot write
  // out.wav: No space left on device"); empty while all is well.
  std::vector<std::string> output_errors() const;

 private:
  opl2::Chip chip_;
  opl2::EmulatedPorts ports_{chip_};
  platform::SilentSource silence_{opl2::kSampleRateHz};
  platform::SampleClock clock_{&chip_};
  bool no_chip_ = false;
  std::unique_ptr<audio::DeviceSink> device_;
  std::unique_ptr<audio::WavSink> wav_;
  std::unique_ptr<audio::VgmCapture> capture_;
  std::unique_ptr<audio::WaterfallSink> png_;
  std::vector<std::string> file_paths_;  // the outputs' files, as named
  bool finished_ = false;
};
