#pragma once
// Scoring a glyph on a path that flutters: fades faster than a column (a
// Doppler spread of several hertz) turn each tone's phase and level within
// its strokes, so no chunk of bins adds up in phase. What stays is the
// picture of energy: each row's power, bin by bin, against what the glyph's
// keying predicts there. A tone of mean power A^2 u^2 under such fades is a
// complex Gaussian, so a bin of power P whose predicted mean is lambda (the
// noise V with the tone's power on it) scores
//   log(V / lambda) + P (1 / V - 1 / lambda)
// against noise alone, divided by the bins that the moving sum makes one
// (its box). A spread tone also leaks into the rows beside it through the
// moving sum: a share `leak` of its power stands in each neighbouring row,
// and the glyph predicts that too, so that a row lit only by its neighbour
// is read dark.
#include <cstdint>
#include <vector>

#include "receive/decode/decoder_model.h"

namespace receive {

double flutter_score(const GlyphTemplate& t, int64_t shift, const RowBins& bins, const Levels& lv, int box_bins);

// What flutter_score() makes of a template that stays put, but for the
// bins: each cell's weight on the power found there, and the sum of the
// log terms, for the levels they were made with. The scores of every glyph
// at every place are then one sum of products each.
void flutter_weights(const GlyphTemplate& t, const Levels& lv, int box_bins, FlutterWeights& out);
double flutter_score(const FlutterWeights& w, int64_t shift, const RowBins& bins, int box_bins);

// From a glyph taken as read: the mean power of a full tone over its lit
// bins (A^2), and the share of it that the rows beside a lit one hold where
// the glyph leaves them dark. Either is negative where the glyph does not show it.
struct FlutterMeasure {
  double tone_power = -1.0;
  double leak = -1.0;
};
FlutterMeasure measure_flutter(const GlyphTemplate& t, const RowBins& bins, const Levels& lv, int box_bins);

}  // namespace receive
