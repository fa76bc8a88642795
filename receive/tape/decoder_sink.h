#pragma once
// The decoder under the tape: the received audio at the tape's rate in, the
// line being read on the tape's text line, in the tape's own receive setting
// and tuning (a new setting, or the band moved far, starts the reading
// afresh). Reading runs in a thread of its own, so that finding a
// transmission's lattice, a burst of work, never holds up the caller (the
// transmit loop feeds the tape between the chunks it plays); the text shown
// is what the reading has reached when audio is next written.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_sink.h"
#include "receive/rx_setting.h"
#include "receive/tape/tape.h"

namespace receive {

class DecoderSink final : public platform::AudioSink {
 public:
  explicit DecoderSink(Tape& tape);
  ~DecoderSink() override;
  DecoderSink(const DecoderSink&) = delete;
  DecoderSink& operator=(const DecoderSink&) = delete;

  // Audio at kTapeRateHz.
  void write(std::span<const int16_t> samples) override;
  // Reads what is left and shows the last line.
  void finish() override;

  // The line shown: the one being read, or the last one until the next begins.
  std::string shown() const;

 private:
  void run();
  void show();

  Tape& tape_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<int16_t> pending_;
  RxSetting setting_;          // the tape's, as the pending audio was heard in
  bool finishing_ = false, finished_ = false, stop_ = false;
  std::string line_;           // what the reading shows
  std::string drawn_;          // what the tape was last given
  std::thread worker_;
};

}  // namespace receive
