#pragma once
// Watches the listening spectra for a transmission that is one keyed tone
// with Morse timing (a CW identification at the end of an over, or a CW
// station alone in the band) and reads it as Morse.
//
// A listening frame holds a lone tone when every bin that stands out lies
// next to its strongest one. A run of such frames on one frequency (silent
// frames between them allowed) starts a Morse reading from the run's start;
// once the reading's marks and gaps fit Morse timing, the run is Morse, and
// the glyph reading gives up what it heard from then on. A frame with a
// second tone, the tone moving away, keying that fits no Morse (a held
// tone, marks of lengths Morse has not) or a long silence ends the run. While
// a run is open but not yet judged, what ends inside it waits.
#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "receive/decode/morse_reader.h"

namespace receive {

class MorseWatch {
 public:
  enum class Verdict { kFree, kWait, kMorse };

  // The listening frames: frame_size bins over baseband_hz, in FFT order;
  // band the bins a signal may be heard in.
  MorseWatch(int frame_size, double baseband_hz, std::vector<int> band);
  ~MorseWatch();

  // One listening frame's power spectrum from baseband sample start, with its
  // median bin; the baseband as for feed().
  void frame(int64_t start, std::span<const float> power, float median, const std::complex<float>* z, int64_t first,
             int64_t end);
  // The baseband, z[0] being sample first, up to sample end: the reading
  // takes what the frames have looked at.
  void feed(const std::complex<float>* z, int64_t first, int64_t end);
  // The input has ended: the open run is judged on what it holds.
  void finish(const std::complex<float>* z, int64_t first, int64_t end);

  // For something heard around baseband sample middle: free of any Morse, to
  // wait for the judgement, or part of a Morse run.
  Verdict verdict(int64_t middle) const;
  bool undecided() const { return state_ == State::kOpen; }
  // A run judged Morse is under way, or ended and not yet taken.
  bool morse() const { return state_ == State::kMorse || ended_; }
  // Where the run's tone begins: its first mark, or its first frame.
  int64_t morse_start() const;
  // The key-up that ended the last Morse run.
  int64_t morse_end() const { return end_; }
  double tone_hz() const;  // from the baseband's middle, over the run's frames
  // The characters read since the last call (a Morse run only).
  std::vector<MorseChar> take_chars();
  // True once, when a Morse run has ended (its characters all taken).
  bool take_end();

 private:
  enum class State { kNone, kOpen, kMorse };
  void open(int64_t start, int bin, double hz, float peak);
  void close();
  void judge();
  int bin_distance(int a, int b) const;

  int frame_size_;
  double baseband_hz_;
  std::vector<int> band_;
  State state_ = State::kNone;
  int64_t start_ = 0;
  int bin_ = 0;
  int refused_bin_ = -1;      // a run refused here does not open again on it at once
  int64_t last_tone_ = 0;     // end of the last frame with the tone
  int misses_ = 0;            // frames in a row with something else
  int frames_ = 0, tone_frames_ = 0;  // of the run, and those holding its tone
  double hz_sum_ = 0.0;               // the tone's frequency in those, summed
  float run_peak_ = 0.0f;             // the strongest of them
  int64_t looked_to_ = 0;     // end of the last frame looked at
  std::unique_ptr<MorseReader> reader_;
  std::vector<MorseChar> chars_;
  bool ended_ = false;
  int64_t end_ = 0;
};

}  // namespace receive
