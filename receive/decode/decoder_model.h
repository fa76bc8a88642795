#pragma once
// The received signal a glyph should make, and how well the signal fits it.
//
// Each tone row is heard through its own bins: the complex baseband turned
// down by the row's pitch and summed over a few milliseconds, then summed
// again over one period of the tone spacing, which cancels every other row
// of the grid wherever its level stands still. A glyph predicts, row by row,
// the envelope that the chip's voice makes for its keying (attack from where
// each channel's level stood, release after the key-off), through the same
// sums. The phase of each tone is unknown and a tone's phase drifts with any
// error in the assumed pitch, so the prediction is cut into chunks of a few
// hundred milliseconds, each with a phase of its own. With the level A of a
// full tone and the noise N per raw bin, a chunk u that meets the bins F with
// c = sum F u finds A e^(i phase) E plus noise of power N H, where E = sum u^2
// and H is what the moving sum makes of the noise, and scores
//   log I0(2 A |c| E / (N H)) - A^2 E^2 / (N H),
// the log-likelihood ratio of the chunk being there against silence. A glyph
// scores the sum over its chunks: energy where the glyph has none counts
// against it only by what other glyphs explain better, and energy the glyph
// predicts but does not find counts against it at once.
//
// The tones of the glyph before die away into this one, and have been taken
// out of the bins already as if they went on dying. A glyph that keys one of
// those channels again cuts its tail short: it scores the bins with that
// tail's rest put back, and how well the bins agree that the tail stopped.
#include <array>
#include <complex>
#include <cstdint>
#include <vector>

#include "receive/decode/decoder_envelope.h"
#include "receive/decode/decoder_glyphs.h"
#include "receive/rx_setting.h"

namespace receive {

using Complex = std::complex<float>;

// Where a channel's level stood: the attenuation att at time at_ms, falling
// since then (every channel is keyed off between glyphs).
struct ChannelLevel {
  double att = PianoEnvelope::kSilent;
  double at_ms = 0.0;
};
using ChannelLevels = std::array<ChannelLevel, kChannels>;

// The bins of the nine rows, indexed by absolute bin number.
class RowBins {
 public:
  int64_t first() const { return first_; }
  int64_t end() const { return first_ + static_cast<int64_t>(rows_[0].size()); }
  Complex at(int r, int64_t m) const {
    return m >= first_ && m < end() ? rows_[static_cast<size_t>(r)][static_cast<size_t>(m - first_)] : Complex{};
  }
  // Adds v to bin m of row r, if the bins hold it.
  void add(int r, int64_t m, Complex v) {
    if (m >= first_ && m < end()) rows_[static_cast<size_t>(r)][static_cast<size_t>(m - first_)] += v;
  }
  const Complex* row(int r) const { return rows_[static_cast<size_t>(r)].data(); }
  void reset(int64_t first);
  void append(const std::array<Complex, kToneRows>& bin);
  // Forgets bins before m.
  void drop_before(int64_t m);
  // A copy of bins [from, to).
  RowBins slice(int64_t from, int64_t to) const;
  // Bins from m on replaced by those of `other` (which holds m).
  void replace_from(int64_t m, const RowBins& other);
  // Whether what lies past end() is still to come (a live reading deciding
  // before its look ahead is full) rather than silence (the end of the
  // input): a template is then scored on the bins heard so far alone.
  bool open_end() const { return open_end_; }
  void set_open_end(bool open) { open_end_ = open; }

 private:
  int64_t first_ = 0;
  bool open_end_ = false;
  std::array<std::vector<Complex>, kToneRows> rows_;
};

// Bin and column geometry of one setting.
struct Geometry {
  double column_ms = 25.0;  // as received (the sender's clock may run off)
  double bin_ms = 6.25;
  int chunk_columns = 12;   // longest run of keyed columns in one chunk
  int bin_samples = 10;     // baseband samples per bin
  int box_bins = 4;         // bins in one period of the tone spacing
  int bins_per_column() const { return static_cast<int>(column_ms / bin_ms + 0.5); }
};

Geometry geometry_for(const RxSetting& s);

struct Chunk {
  int row = 0;
  int channel = 0;
  int64_t first_bin = 0;
  int len = 0;
  size_t values_at = 0;
  float energy = 0.0f;     // E
  float spread = 0.0f;     // H
  // The last chunk of a tone carries its release past the glyph (filled in
  // only when asked for): tail_len values from first_bin + len on.
  size_t tail_at = 0;
  int tail_len = 0;
};

inline constexpr int64_t kNever = INT64_MAX;

// A glyph placed at a start time: its chunks, and the channel levels it leaves.
struct GlyphTemplate {
  int glyph = 0;  // index into glyph_keyings()
  double start_ms = 0.0;
  int64_t first_bin = 0;
  int64_t end_bin = 0;  // its columns and the leading gap of what follows
  std::vector<Chunk> chunks;
  std::vector<float> values;
  ChannelLevels after{};
  // The bin of each channel's first key-on in the glyph; kNever for channels it leaves alone.
  std::array<int64_t, kChannels> first_key_bin{};
};

// Builds the rows carried by the channels in channel_mask (bit ch), all by
// default; the others are left out.
void build_template(const GlyphKeying& g, int glyph, double start_ms, const ChannelLevels& before,
                    const Geometry& geo, GlyphTemplate& out, bool with_tails = false, uint8_t channel_mask = 0x7F);

// `out` with the chunks of `base` (moved by `shift` bins) added for the rows
// whose channels are not in channel_mask.
void add_rows_from(const GlyphTemplate& base, int64_t shift, uint8_t channel_mask, GlyphTemplate& out);

// What a committed glyph's tone on a channel leaves in the bins after it (and
// has been taken out of them): row, first bin and the fitted values.
struct Tail {
  int row = -1;
  int64_t first_bin = 0;
  std::vector<Complex> values;
  int64_t end_bin() const { return first_bin + static_cast<int64_t>(values.size()); }
};
using Tails = std::array<Tail, kChannels>;

// The level of a full tone is tracked over time, and a glyph may stand
// above or below it: on an HF path the whole grid fades together by 10 to
// 30 dB over seconds. Each glyph is scored at its own level, fitted to its
// chunks and drawn toward the tracked one by a log-normal prior of `spread`
// (the deviation of the natural log of the level, from how much the levels
// of the glyphs read so far wander): the rows of one glyph are so judged
// against each other. A steady signal's glyphs are all scored at the
// tracked level.
struct Levels {
  double amplitude = 1.0;  // A: a full tone, per baseband sample
  double noise = 1.0;      // N: noise power per raw bin
  double spread = 0.15;    // of ln A from one glyph to the next
  // A path whose fades come faster than a column (flutter): the glyphs are
  // scored on the picture of energy (decoder_flutter.h), A the tones' mean
  // level, `leak` the share of a tone's power in the rows beside it.
  bool flutter = false;
  double leak = 0.1;
};

// The score of one glyph's chunks from their correlations r_i = |c_i|,
// w_i = E_i / H_i and energies e_i, at the glyph's own level; `level` (when
// given) receives that level.
double glyph_terms(const double* r, const double* w, const double* e, size_t n, const Levels& lv,
                   double* level = nullptr);

double log_i0(double x);

// How well the bins agree that a tail stopped at bin `from`, which many
// glyphs scored against the same bins and tails share: kept for as long as
// neither changes.
struct TailCuts {
  struct Cut {
    int channel;
    int64_t from;
    double agreement;  // the tail's correlation with the bins, real part
    double energy, spread;
  };
  std::vector<Cut> kept;
};

// The log-likelihood ratio of the template, moved by `shift` bins, against
// silence over the bins; corr (when given) receives each chunk's correlation.
double score(const GlyphTemplate& t, int64_t shift, const RowBins& bins, const Levels& lv, const Tails& tails,
             int box_bins, std::vector<Complex>* corr = nullptr, TailCuts* cuts_kept = nullptr);

// A glyph's template made ready for scoring where the path flutters
// (decoder_flutter.h): each cell's weight on the power found there
// (kToneRows x span, 0 where nothing is predicted), and the sum of the log
// terms, for the levels they were made with.
struct FlutterWeights {
  double amplitude = -1.0, noise = 0.0, leak = 0.0;
  int64_t first = 0;
  int span = 0;
  std::vector<float> weight;
  double constant = 0.0;
  bool made_for(const Levels& lv) const { return amplitude == lv.amplitude && noise == lv.noise && leak == lv.leak; }
};

// Built templates of glyphs whose channels all start from silence, at eight
// positions within a bin, for one column time.
class TemplateCache {
 public:
  TemplateCache() = default;
  // A copy's shared chunks point into its own templates.
  TemplateCache(const TemplateCache& other);
  TemplateCache& operator=(const TemplateCache& other);
  TemplateCache(TemplateCache&&) = default;
  TemplateCache& operator=(TemplateCache&&) = default;
  void reset(const Geometry& geo) {
    geo_ = geo;
    for (auto& e : entries_) e = Phase{};
  }
  // The template for glyph at start_ms, and the whole bins to move it by.
  const GlyphTemplate& get(int glyph, double start_ms, int64_t& shift);
  const Geometry& geometry() const { return geo_; }
  // score() of every glyph at start_ms, into out[0..kGlyphCount), for
  // channels that start from silence (so no tail is cut short). Glyphs share
  // many chunks (the same stroke in the same row at the same place): each is
  // correlated once.
  void score_all(double start_ms, const RowBins& bins, const Levels& lv, double* out);

 private:
  static constexpr int kPhases = 8;
  struct Phase {
    std::vector<GlyphTemplate> glyphs;
    std::vector<Chunk> unique;  // values_at points into the owning glyph's values
    std::vector<const float*> unique_values;
    std::vector<std::vector<int>> uses;  // per glyph, indices into unique
    std::vector<FlutterWeights> flutter;  // per glyph, where the path flutters
  };
  Phase& phase_for(double start_ms, int64_t& shift);
  static void link(Phase& p);
  Geometry geo_;
  std::array<Phase, kPhases> entries_;
  std::vector<double> r_, w_, e_, gr_, gw_, ge_;
};

}  // namespace receive
