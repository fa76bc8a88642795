#pragma once
// An early reading of a transmission, for a display only: it goes on from
// where the reading that gives the text stands (or, before that reading has
// its setting, from a first look at the transmission's first seconds) and
// decides each glyph once the columns just past it are heard, instead of
// once the whole look ahead is. Its text is shown as not yet sure and gives
// way to the reading's own as that comes; it never becomes text itself.
#include <complex>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "receive/decode/decoder_acquire.h"
#include "receive/decode/decoder_model.h"
#include "receive/decode/decoder_reader.h"
#include "receive/decode/decoder_rows.h"

namespace receive {

class EarlyReading {
 public:
  // Goes on from the reading as it stands: its bins, their bank and its
  // reader copied; geo: the bins' geometry. after_text: text stands before
  // it on the line.
  void follow(const RowBank& bank, const RowBins& bins, const GlyphReader& reader, const Geometry& geo,
              bool after_text);
  // Starts from a first look at the transmission (its baseband from
  // tx_start on), the bins' grid centred as the decoder's baseband is.
  void start(const Acquired& a, int64_t tx_start, double centre_hz);
  // Reads on through baseband samples up to z_end (z[0] is sample z_first).
  void feed(const std::complex<float>* z, int64_t z_first, int64_t z_end);
  // The reading it follows has decided a glyph (its code, at its first
  // column): true, and the glyph gone from the text here, when this reading
  // read it too as its first (a column either side); false when they part.
  bool agrees(int code, int64_t column);
  // Whether it has read nothing before the reading's free column (where a
  // glyph's leading gap may next begin), which the reading passed as dark.
  bool after(int64_t free_column) const;
  void clear();
  bool active() const { return reader_ != nullptr; }
  // What it has read, spaces included (the glyphs' codes as bytes).
  const std::string& text() const { return text_; }
  // Whether its glyphs are heard as they are drawn but for a few cells, as
  // the reading judges its first glyphs (noise read as glyphs is not).
  bool fits() const;
  // Whether they fit clearly: at most half that share of cells heard otherwise.
  bool fits_clearly() const;
  // How many cells its glyphs have (what fits() judges from).
  int cells() const { return cells_; }
  // Where its bank has got to (the baseband it still needs starts there).
  int64_t next_sample() const { return bank_ ? bank_->next_sample() : INT64_MAX; }

 private:
  void read();

  Geometry geo_;
  std::unique_ptr<RowBank> bank_;
  RowBins bins_;
  std::unique_ptr<GlyphReader> reader_;
  std::string text_;
  struct Glyph {
    int code = 0;
    int64_t column = 0;
    size_t text_end = 0;  // where it ends in text_
  };
  std::deque<Glyph> glyphs_;  // as read, oldest first
  bool after_text_ = false;
  int cells_ = 0, cells_off_ = 0;
};

}  // namespace receive
