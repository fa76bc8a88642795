// The likelihood the glyph scores are made of: log I0, which the scores take
// from a table, against the Bessel function itself.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "receive/decode/decoder_model.h"

namespace {

// Over the whole range the scores meet, from a whisper in the noise to a
// strong tone over a long chunk: log I0 from the library while I0 fits a
// double, from its asymptotic series (good to 1e-12 there) beyond.
TEST(DecoderModel, LogI0FollowsTheBesselFunction) {
  double worst = 0.0, worst_at = 0.0;
  for (double x = 1e-6; x < 1e8; x *= 1.0007) {
    double want = 0.0;
    if (x < 600.0) {
      want = std::log(std::cyl_bessel_i(0.0, x));
    } else {
      const double u = 1.0 / (8.0 * x);
      want = x - 0.5 * std::log(2.0 * std::numbers::pi * x) + std::log1p(u * (1.0 + u * (4.5 + u * 37.5)));
    }
    const double err = std::abs(receive::log_i0(x) - want);
    if (err > worst) {
      worst = err;
      worst_at = x;
    }
  }
  EXPECT_LT(worst, 1e-5) << "at x = " << worst_at;
  EXPECT_EQ(receive::log_i0(0.0), 0.0);
}

}  // namespace
