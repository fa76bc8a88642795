#pragma once
// Register capture: every write that reaches the chip, stamped with the chip's
// sample time, recorded as a VGM 1.51 file for a YM3812 at 3 579 545 Hz.
// Waits are given in 44 100 Hz samples converted from the absolute chip time,
// so the capture keeps the program's timing over any length of run. The header
// is brought up to date about once a second of audio, so a killed run still
// leaves a file that a player can read up to that point.
//
// A VGM file counts its length in 32 bits: at most 2^32 - 1 samples (27 h
// 3 min 11 s) and 4 GiB. A capture that reaches either ends there with its end
// mark and final header, a complete file, and says so.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/opl2/emulated_ports.h"
#include "platform/sample_clock.h"

namespace audio {

class VgmCapture final : public opl2::WriteObserver {
 public:
  // The longest capture a VGM file can hold, in its 44 100 Hz samples.
  static constexpr uint64_t kMaxSamples = 0xFFFFFFFFu;

  // `max_samples` is kMaxSamples but in tests, which reach a shorter limit
  // sooner.
  explicit VgmCapture(const platform::SampleClock& clock, uint64_t max_samples = kMaxSamples);
  ~VgmCapture() override;
  VgmCapture(const VgmCapture&) = delete;
  VgmCapture& operator=(const VgmCapture&) = delete;

  // Creates (or empties) the file and writes the header of an empty capture.
  // On failure returns false with one line in `error`, e.g. "cannot write
  // cap.vgm: Permission denied". A pipe is refused: the header is rewritten in
  // place as the capture grows.
  bool open(const char* path, std::string& error);

  // The write lands at the sample where the last wait ended.
  void on_register_write(uint8_t reg, uint8_t value) override;

  // Records the wait up to the clock's present time, the end mark and the final
  // header, and closes the file. Further calls do nothing.
  void finish();

  // Why the capture ended before the run did, empty while all is well: a
  // write failure ("cannot write cap.vgm: No space left on device"), after
  // which the file is cut back to what its last header update counted and
  // closed with the end mark where it can be, or the most a VGM file holds
  // ("cap.vgm: the capture stopped after 27 h 03 min 11 s, the longest a VGM
  // file can be"), after which the file is complete. Either way the capture
  // records nothing more.
  const std::string& error() const { return error_; }
  bool failed() const { return !error_.empty(); }

 private:
  void wait_until(uint64_t vgm_samples);
  void put(const uint8_t* bytes, size_t n);
  // Writes the buffered commands; false (and the capture failed) when the
  // file does not take them all.
  bool drain();
  void write_header();
  // The header of a file that holds `data_bytes` of commands and `samples`.
  bool write_header_for(uint64_t data_bytes, uint64_t samples);
  // Records the end mark and the final header, and closes the file.
  void close_with_end();
  // Ends the capture at what a VGM file can hold, with `why`.
  void stop_at_limit(const std::string& why);
  void fail();

  const platform::SampleClock& clock_;
  uint64_t max_samples_;
  std::string path_;
  int fd_ = -1;
  std::vector<uint8_t> buffer_;   // commands not yet written
  uint64_t origin_samples_ = 0;   // VGM time of the clock when the capture opened
  uint64_t vgm_samples_ = 0;      // VGM time up to which waits are recorded
  uint64_t data_bytes_ = 0;       // commands recorded so far
  uint64_t header_samples_ = 0;   // vgm_samples_ when the header was last written
  uint64_t header_bytes_ = 0;     // data_bytes_ then: all of them in the file
  std::string error_;
};

}  // namespace audio
