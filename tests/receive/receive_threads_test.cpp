// The decoder on its own thread and the tape's band search on the main
// thread plan their FFTs at the same moments in the program (a transmission
// starting while the operator presses Home): both go on reading right.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "receive/rx_setting.h"
#include "receive/tape/band_search.h"
#include "support/decode_run.h"
#include "support/radio_path.h"

namespace {

using receive::RxSetting;

TEST(ReceiveThreads, TheDecoderAndTheBandSearchPlanAtOnce) {
  // The same reply for both, 35 Hz off the grid, at the tape's rate.
  test_support::RadioPath path;
  path.rate_hz = receive::kTapeRateHz;
  path.offset_hz = 35.0;
  const RxSetting s{3, false, false};
  const auto audio = test_support::through_radio(test_support::render_send("73 TU", s.speed, s.lsb, s.big, 300, 300), path);

  std::atomic<bool> decoding{true};
  std::vector<std::string> texts;
  std::thread decoder([&] {
    for (int round = 0; round < 3; ++round) {
      receive::DecoderConfig config;
      config.input_rate_hz = receive::kTapeRateHz;
      config.setting = s;
      config.offset_range_hz = 50;
      texts.push_back(test_support::decode_with(audio, config, 997).text());
    }
    decoding = false;
  });
  std::vector<std::optional<double>> found;
  do found.push_back(receive::find_band_offset(audio, s));
  while (decoding);
  decoder.join();

  for (const std::string& t : texts) EXPECT_EQ(t, "73 TU");
  for (const auto& f : found) {
    ASSERT_TRUE(f.has_value());
    EXPECT_NEAR(*f, path.offset_hz, s.spacing_hz() / 10);
  }
}

}  // namespace
