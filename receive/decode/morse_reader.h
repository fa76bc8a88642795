#pragma once
// Reads Morse from one keyed tone in the decoder's baseband: the tone's
// envelope (a 20 ms window on its frequency, every 5 ms), a key-down and
// key-up decision against the tone's own recent peak, and the lengths of the
// marks and gaps measured in dots. The dot length is learnt from the first
// elements (the shortest marks and gaps, and the dashes a third of theirs)
// and then followed as the sender's hand or keyer speeds up or slows down:
// a mark under two dots is a dot, a gap under two dots lies inside a
// character, one of five dots or more is a word space.
//
// Besides the characters it says how well the keying fits Morse timing, so a
// caller can tell a CW signal from another keyed tone.
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace receive {

struct MorseChar {
  char c = '*';               // '*' for a sign no character has, ' ' for a word space
  int64_t start_sample = 0;   // the first mark's key-down (a space: the gap's start)
  int64_t end_sample = 0;     // the last mark's key-up
  double dot_ms = 0.0;        // the dot length it was read with
};

// How the keying measured so far fits Morse timing.
struct MorseFit {
  int marks = 0;          // marks read
  int dots = 0, dashes = 0;
  int inside_gaps = 0;    // gaps inside characters
  int char_gaps = 0;      // gaps between characters (and words)
  int misfits = 0;        // marks or gaps of a length Morse has not
  int unknown = 0;        // signs no character has
  bool too_long = false;  // a mark far longer than a dash: a held tone, not Morse
  double dot_ms = 0.0;    // 0 until learnt
};

class MorseReader {
 public:
  // Reads the tone at tone_hz from the baseband's middle; baseband samples
  // are numbered from first_sample; marks that end before ignore_before are
  // not read (what sounded on that frequency before the tone was alone).
  MorseReader(double tone_hz, double baseband_hz, int64_t first_sample, int64_t ignore_before);

  // Baseband samples in order, continuing from the last.
  void push(const std::complex<float>* z, size_t n);
  // Nothing more comes: the last character is read.
  void finish();

  std::vector<MorseChar> take_chars();
  const MorseFit& fit() const { return fit_; }
  // The key-up after the last mark (or the start when none).
  int64_t last_key_up() const { return last_up_; }
  int64_t next_sample() const { return next_; }
  // The first mark's key-down, -1 before one is read.
  int64_t first_mark() const { return have_mark_ ? first_mark_ : -1; }
  // How long the key has been down now (0 while it is up).
  double held_ms() const;
  double tone_hz() const { return tone_hz_; }

 private:
  struct Run {
    bool mark;
    int64_t start, end;
  };
  void envelope_step(double amplitude);
  void run_ended(const Run& r);
  void learn();
  void take(const Run& r);
  void close_char();
  double ms_of(int64_t samples) const;

  double tone_hz_, rate_;
  int64_t next_ = 0;       // the next baseband sample
  int64_t ignore_before_;
  std::complex<double> phasor_{1.0, 0.0}, step_;
  std::vector<std::complex<double>> ring_;
  std::complex<double> sum_{0.0, 0.0};
  size_t ring_at_ = 0;
  int64_t since_step_ = 0;
  double peak_ = 0.0;
  double floor_ = 0.0;       // the envelope while the key is up
  bool key_down_ = false;
  int pending_steps_ = 0;    // steps the envelope has stayed across the threshold
  int64_t pending_at_ = 0;   // where it crossed
  bool seen_mark_ = false;
  bool have_mark_ = false;   // a mark has been read
  int64_t last_mark_end_ = 0;
  int64_t first_mark_ = 0;
  int64_t edge_ = 0;         // the sample of the last edge
  int64_t last_up_ = 0;
  std::vector<Run> early_;   // runs kept until the dot is learnt
  double dot_ = 0.0;         // samples; 0 until learnt
  std::string sign_;
  int64_t char_start_ = 0, char_end_ = 0;
  bool space_due_ = false;
  int64_t space_from_ = 0;
  bool seen_char_ = false;
  std::vector<MorseChar> out_;
  MorseFit fit_;
};

}  // namespace receive
