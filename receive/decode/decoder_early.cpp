#include "receive/decode/decoder_early.h"

#include <algorithm>
#include <cmath>

#include "receive/decode/decoder_glyphs.h"

namespace receive {

namespace {

// As the reading counts spaces: whole spaces of dark columns, on a fading
// path from seven on.
constexpr int kFadingSpaceSlack = 2;
// As the reading judges its first glyphs: cells of a glyph's column, and the
// share of them that may be heard otherwise than drawn.
constexpr int kColumnCells = 7;
constexpr double kMostCellsOff = 0.22;

}  // namespace

void EarlyReading::follow(const RowBank& bank, const RowBins& bins, const GlyphReader& reader, const Geometry& geo,
                          bool after_text) {
  geo_ = geo;
  bank_ = std::make_unique<RowBank>(bank);
  bins_ = bins;
  reader_ = reader.copy_onto(&bins_);
  reader_->set_early(true);
  text_.clear();
  glyphs_.clear();
  after_text_ = after_text;
  cells_ = cells_off_ = 0;
  read();
}

void EarlyReading::start(const Acquired& a, int64_t tx_start, double centre_hz) {
  // The reader as the reading starts its own from an acquisition.
  geo_ = geometry_for(a.setting);
  geo_.column_ms = a.column_ms;
  const Geometry& geo = geo_;
  const int64_t first_bin = (tx_start + geo.bin_samples - 1) / geo.bin_samples;
  bank_ = std::make_unique<RowBank>(a.setting.row_pitches_hz(), a.offset_hz, geo.bin_samples, geo.box_bins,
                                    first_bin * geo.bin_samples, centre_hz);
  bins_.reset(first_bin);
  ReaderParams p;
  p.geo = geo;
  p.levels = a.levels;
  p.t0_ms = a.t0_ms;
  p.first_column =
      static_cast<int64_t>(std::floor((static_cast<double>(first_bin) * geo.bin_ms - a.t0_ms) / a.column_ms)) -
      kLeadingGapColumns;
  reader_ = std::make_unique<GlyphReader>(p, &bins_);
  reader_->set_early(true);
  text_.clear();
  glyphs_.clear();
  after_text_ = false;
  cells_ = cells_off_ = 0;
}

bool EarlyReading::agrees(int code, int64_t column) {
  if (glyphs_.empty() || glyphs_.front().code != code || std::abs(glyphs_.front().column - column) > 1) return false;
  const size_t cut = glyphs_.front().text_end;
  text_.erase(0, cut);
  glyphs_.pop_front();
  for (Glyph& g : glyphs_) g.text_end -= cut;
  return true;
}

bool EarlyReading::after(int64_t free_column) const {
  return glyphs_.empty() || glyphs_.front().column - kLeadingGapColumns >= free_column;
}

bool EarlyReading::fits() const { return cells_ > 0 && cells_off_ <= kMostCellsOff * cells_; }

bool EarlyReading::fits_clearly() const { return cells_ > 0 && 2 * cells_off_ <= kMostCellsOff * cells_; }

void EarlyReading::clear() {
  reader_.reset();
  bank_.reset();
  bins_.reset(0);
  text_.clear();
  glyphs_.clear();
  after_text_ = false;
  cells_ = cells_off_ = 0;
}

void EarlyReading::feed(const std::complex<float>* z, int64_t z_first, int64_t z_end) {
  if (!reader_) return;
  const int64_t from = bank_->next_sample();
  // Samples it never had (the decoder forgot them) leave it where it is.
  if (from < z_first || from >= z_end) return;
  const int64_t had = bins_.end();
  bank_->feed(z + (from - z_first), static_cast<size_t>(z_end - from), bins_);
  // The tails of the glyphs read so far reach into the bins just made.
  reader_->take_tails_out(bins_, had);
  read();
}

void EarlyReading::read() {
  while (auto g = reader_->next(false)) {
    if (after_text_) {
      const int spaces = (g->dark_columns + (g->fading ? kFadingSpaceSlack : 0)) / kSpaceColumns;
      text_.append(static_cast<size_t>(spaces), ' ');
    }
    text_ += static_cast<char>(g->code);
    glyphs_.push_back({g->code, g->column, text_.size()});
    after_text_ = true;
    cells_ += kColumnCells * static_cast<int>(g->heard.size());
    cells_off_ += g->cells_off;
  }
  // Bins it is done with.
  const double free_ms = reader_->column_start_ms(reader_->free_column());
  bins_.drop_before(static_cast<int64_t>(free_ms / geo_.bin_ms) - 8 * geo_.box_bins);
}

}  // namespace receive
