#pragma once
// Reads glyphs one after the other from the row bins of one transmission,
// once its setting, pitch and column lattice are known.
//
// The next glyph is chosen with a view of the two or three that follow: over
// a window of columns, the best sequence of glyphs and dark columns (every
// glyph after a leading gap of four) is found by dynamic programming, and the
// first glyph of it is taken. Its fitted signal, with the tails that its
// tones leave, is then taken out of the bins, and the levels its channels
// are left at shape the attack of the glyph after it: at speed setting 1 a
// tone keyed while the last one still dies away rises much faster. Where
// that matters, the glyphs after the first are scored a second time as if
// the first had been taken already, so that its tails do not pull them.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "receive/decode/decoder_flutter.h"
#include "receive/decode/decoder_line_fit.h"
#include "receive/decode/decoder_model.h"

namespace receive {

struct ReadGlyph {
  int code = 0;
  int64_t column = 0;      // lattice column of the glyph's first column
  double start_ms = 0.0;   // on the baseband clock
  int dark_columns = 0;    // dark columns between the last glyph's end and this glyph's leading gap
  bool fading = false;     // read on a fading path (its lattice may be a column or two off)
  double score = 0.0;
  double confidence = 0.0; // the chosen glyph's share of the likelihood among all at that place
  int cells_off = 0;       // cells heard otherwise than the chosen glyph draws them
  std::vector<uint16_t> heard;  // the glyph's columns as heard, one bitmap per column
  double frequency_error_hz = 0.0;  // how far the tones sound above the pitches the bins assume
  // How that error varies with the row: its covariance with the row number
  // and the row number's variance over the glyph's chunks (the slope, Hz a
  // row, is their ratio).
  double row_rf = 0.0, row_rr = 0.0;
};

struct ReaderParams {
  Geometry geo;
  Levels levels;
  double t0_ms = 0.0;           // start of lattice column 0
  int64_t first_column = 0;     // where a leading gap may first begin
  int window_columns = 40;     // where the next glyph's leading gap may begin
  double glyph_penalty = 4.0;   // log prior cost of a glyph against dark columns
  bool track = true;
};

class GlyphReader {
 public:
  GlyphReader(const ReaderParams& p, RowBins* bins);

  // The next glyph, when the bins reach far enough to decide it; with
  // `final` the bins end here and a glyph is read from what there is.
  std::optional<ReadGlyph> next(bool final);
  // Columns before this are decided: their bins may be forgotten.
  int64_t free_column() const { return free_; }
  double column_ms() const { return col_ms_; }
  double column_start_ms(int64_t k) const { return anchor_ms_ + static_cast<double>(k - anchor_column_) * col_ms_; }
  const Levels& levels() const { return lv_; }
  // The path fades faster than a column: glyphs are read from the picture of energy.
  bool flutter() const { return flutter_; }
  // And clearly so: no reading a row off the signal looks like that.
  bool clearly_flutter() const { return flutter_ && clearly_flutter_; }
  // Where the last glyph's columns ended, on the baseband clock (0 before any).
  double last_end_ms() const { return last_end_ms_; }
  // The first bin past every tail the read glyphs leave in the bins.
  int64_t tails_end_bin() const;
  // The column time as the sender's clock makes it, measured otherwise (from
  // the pitches): the lattice keeps to it and takes only its phase from the
  // glyphs' starts.
  void set_column_hint(double column_ms) { column_hint_ms_ = column_ms; }
  // The column time as the pitches bound it, where they know the clock
  // only roughly: the line through the glyphs' starts is kept within
  // [lo_ms, hi_ms] (a fade within a glyph pulls its measured start about).
  void set_column_bounds(double lo_ms, double hi_ms) {
    column_lo_ms_ = lo_ms;
    column_hi_ms_ = hi_ms;
  }
  // Early: a glyph is decided once the columns just past it are heard,
  // glyphs not heard to their end scored on their heard part, rather than
  // once the whole look ahead is (a reading for a display, ahead of the
  // one that gives the text).
  void set_early(bool early) { early_ = early; }
  // A copy that reads the bins `bins` (a copy of this one's, or more of them)
  // on from where this one stands.
  std::unique_ptr<GlyphReader> copy_onto(RowBins* bins) const;
  // Takes what the read glyphs' tails leave from bin m on out of bins made
  // afresh.
  void take_tails_out(RowBins& bins, int64_t m) const;
  // The bins from bin m on have been made again: what was read from them goes.
  void bins_remade_from(int64_t m);

 private:
  struct Context {
    const RowBins* bins;
    const ChannelLevels* levels;
    const Tails* tails;
  };
  struct Choice {
    int k = -1;  // window column where its leading gap begins
    int glyph = -1;
  };

  // How far early and late a glyph is tried to see how late it is: a bin,
  // or a twelfth of a column where columns are long.
  double probe_ms() const { return p_.geo.bin_ms * std::max(1, p_.geo.bins_per_column() / 12); }
  int64_t bin_of(double t_ms) const { return static_cast<int64_t>(std::ceil(t_ms / p_.geo.bin_ms)); }
  // Whole columns from e on that have been heard.
  int heard_columns(int64_t e) const;
  // Columns past a glyph's last one that are heard before it is taken early.
  int decision_columns() const;
  // Whether every glyph starting at column j has been heard to its end.
  bool fully_heard(int64_t j) const {
    return !bins_->open_end() ||
           bin_of(column_start_ms(j + kMaxColumns + kLeadingGapColumns)) + p_.geo.box_bins <= bins_->end();
  }
  // How many more bins make a part of the look ahead worth looking at again.
  int64_t retry_bins() const;
  Geometry geometry() const;
  void cached_scores(const Context& cx, double start_ms, double* out);
  void score_window(const Context& cx, int64_t e, int w, int64_t from_column, int64_t to_column,
                    std::vector<double>& scores);
  Choice best_first(const std::vector<double>& scores, int w, int scored, int from_k = 0,
                    double* value = nullptr) const;
  Choice look_again(Choice first, int64_t e, int w, int scored, int reach);
  // Takes a fitted glyph out of the bins and leaves its tails.
  void apply(const GlyphTemplate& t, const std::vector<Complex>& corr, RowBins& bins, Tails& tails) const;
  // timed: err_ms measures where the glyph began well enough for the line
  // through the glyphs' starts.
  void track(const GlyphTemplate& t, int64_t column, double err_ms, const std::vector<Complex>& corr, bool timed);
  std::vector<uint16_t> hear(const GlyphTemplate& t, double score, int& cells_off);
  static double fitted_amplitude(const GlyphTemplate& t, const std::vector<Complex>& corr);
  double frequency_error(const GlyphTemplate& t, double* row_rf = nullptr, double* row_rr = nullptr) const;

  ReaderParams p_;
  RowBins* bins_;
  Levels lv_;        // as tracked
  Levels score_lv_;  // as the scores use them
  double level_var_ = 0.15 * 0.15;  // mean square of ln(glyph level / tracked level)
  double wander_var_ = 0.0;         // the same, never set by a lost window
  bool fading_ = false;
  // How much of the tones' energy pieces of kCoherenceMs gather in phase,
  // and that energy, followed from glyph to glyph: their ratio stands well
  // below 1 where the path flutters.
  double coherent_ = 0.0, energy_ = 0.0;
  bool flutter_ = false, clearly_flutter_ = false;
  void measure_coherence(const GlyphTemplate& read);
  GlyphTemplate coherence_scratch_;
  FlutterMeasure flutter_seen_;
  int last_edge_side_ = 0;  // where the last glyph's best probe lay: -1 early edge, 1 late edge, 0 within
  struct CachedRow {
    double start_ms = 0.0;
    std::array<double, kGlyphCount> scores{};
  };
  std::map<int64_t, CachedRow> row_cache_;  // by column
  // The scores of the columns after the glyph that the look past it chose,
  // from the bins with that glyph taken out.
  struct Ahead {
    Choice choice;
    int64_t from_column = 0, to_column = 0;
    std::vector<double> rows;  // kGlyphCount per column
  };
  Ahead ahead_;
  int64_t anchor_column_ = 0;
  double anchor_ms_;
  double col_ms_;
  int64_t free_;
  int64_t last_end_column_ = -1;
  double last_end_ms_ = 0.0;
  LineFit starts_{24};  // glyph start (ms) against column
  ChannelLevels channels_{};
  Tails tails_{};
  TemplateCache cache_;
  double cache_column_ms_ = 0.0;
  std::vector<double> scores_;
  std::vector<double> probe_fits_;
  double column_hint_ms_ = 0.0;  // none while 0
  double column_lo_ms_ = 0.0, column_hi_ms_ = 0.0;  // none while hi is 0
  // The last look at a part of the look ahead: where it began and how many
  // bins there were.
  int64_t tried_free_ = INT64_MIN, tried_have_ = 0;
  int dark_columns_ = 0;  // passed over without a glyph since the last one
  bool early_ = false;
  GlyphTemplate scratch_;
};

}  // namespace receive
