#pragma once
// The MT Hell decoder: audio samples in, decoded characters out, with when
// each was sent, in which setting, at what tone offset and column time, and
// how sure the decision was. Pure: it reads no clock and touches no device,
// so a test drives it sample by sample.
//
// It listens for a transmission (narrow tones standing above the noise),
// keeps its first seconds, and finds the setting (when not given), the tone
// offset and the column lattice from them. Then it reads the glyphs from the
// start of the transmission on, following the tone offset as it drifts, the
// column time and the pitches as the sender's clock runs, and the level as
// the path fades. A steady carrier in the band is taken out of the audio
// before any of that. A transmission ends, and so
// does its line of text, after more than 5 s without signal (or more than a
// space and a leading gap, where that is longer).
//
// For a display, each transmission can also be read early (provisional()):
// each glyph once the columns just past it are heard, which the text the
// reading decides then replaces.
//
// A transmission that is one keyed tone with Morse timing is read as Morse
// instead, on a line of its own, also when it follows an over at once (an
// identification at its end): its characters are marked cw.
#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "receive/decode/unread_signal.h"
#include "receive/rx_setting.h"

namespace receive {

struct DecoderConfig {
  uint32_t input_rate_hz = 48000;
  std::optional<RxSetting> setting;  // none: find it (--auto)
  double offset_range_hz = kDefaultOffsetRangeHz;  // how far off the grid a reply may lie
  double offset_centre_hz = 0.0;  // where that range is centred (a receive band tuned off the grid);
                                  // |centre| + range at most 300 Hz
  int tone_base_hz = kGridBaseHz;        // the sender's --tone-base
  // Also read each transmission early, for a display (provisional()).
  bool provisional = false;
};

struct DecodedChar {
  char c = ' ';              // ' ' for a space
  double time_s = 0.0;       // when the glyph's first column began (a space: where it would have)
  RxSetting setting;
  double offset_hz = 0.0;    // the tones' offset from the grid as the chip sounds it
  double column_ms = 0.0;    // as received
  double confidence = 0.0;   // 0 to 1
  std::vector<uint16_t> heard;  // the glyph's columns as heard (bit r: row r)
  int cells_off = 0;         // cells heard otherwise than the glyph draws them
  // Read as Morse from one keyed tone (a CW identification, a CW station):
  // column_ms is then the dot, tone_hz the tone, and setting and offset_hz
  // say nothing.
  bool cw = false;
  double tone_hz = 0.0;
};

// What a line read as Morse starts with, in `decode` and on the tape.
inline constexpr const char* kCwLineMark = "[CW] ";

struct DecodeEvent {
  enum class Kind { kChar, kLineEnd } kind = Kind::kChar;
  DecodedChar ch;
};

class Decoder {
 public:
  explicit Decoder(const DecoderConfig& config);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // False when the input rate cannot be converted; error() says why.
  bool ok() const;
  std::string error() const;

  // Mono samples at the input rate.
  void push(std::span<const int16_t> samples);
  // The input has ended: decodes what is left and ends the line.
  void finish();
  // What has been decoded since the last call.
  std::vector<DecodeEvent> take_events();

  // The line being decoded, as text so far (for a display under the tape).
  const std::string& current_line() const;
  // With DecoderConfig::provisional: what has been heard past
  // current_line() and read early, each glyph once the columns just past it
  // are heard, but not yet decided (no event yet): a display shows it after
  // the line, marked as not yet sure, and it changes or goes as the
  // reading decides. At the start of a transmission, before its setting is
  // known, it is read from a first look at what there is.
  const std::string& provisional() const;
  // The early reading on or off from now on (DecoderConfig::provisional).
  void set_provisional(bool on);
  // Whether provisional() begins a line of its own (no glyph of the
  // transmission has been decided yet).
  bool provisional_starts_line() const;
  // The baseband samples it holds (kBasebandHz), for a bound on its memory.
  size_t held_samples() const;
  // Where a signal was heard in a stretch of audio nothing was read from
  // (events taken so far count as read), in the baseband's flat band, and
  // how far off the grid it lies (the grid of the setting given, or of the
  // setting that fits it best).
  std::optional<UnreadSignal> unread_signal() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace receive
