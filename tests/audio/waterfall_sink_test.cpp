#include "platform/audio/waterfall_sink.h"

#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>

#include "audio_test_util.h"
#include "platform/opl2/chip_rate.h"

namespace {

using audio::WaterfallConfig;
using audio::WaterfallSink;
using audio_test::ScratchDir;

constexpr double kChipPitch = 49716.0 / 50000.0;  // the chip sounds every tone this much low

struct Picture {
  bool ok = false;
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  // Brightness as the sum of the channels (the colour map rises in it).
  int at(int x, int y) const {
    const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
    return p[0] + p[1] + p[2];
  }
  int brightest_row(int x) const {
    int best = 0;
    for (int y = 1; y < height; ++y)
      if (at(x, y) > at(x, best)) best = y;
    return best;
  }
};

Picture read_png(const std::string& path) {
  Picture pic;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return pic;
  image.format = PNG_FORMAT_RGB;
  pic.rgb.resize(PNG_IMAGE_SIZE(image));
  pic.ok = png_image_finish_read(&image, nullptr, pic.rgb.data(), 0, nullptr) != 0;
  pic.width = static_cast<int>(image.width);
  pic.height = static_cast<int>(image.height);
  return pic;
}

struct Tone {
  double freq_hz, from_s, to_s;
};

// Renders the tones (amplitude 4000, about the chip's level for one tone) and
// feeds them to the sink in the clock's blocks.
void feed(WaterfallSink& sink, const std::vector<Tone>& tones, double seconds) {
  const size_t n = static_cast<size_t>(seconds * opl2::kSampleRateHz);
  std::vector<int16_t> block(497);
  for (size_t at = 0; at < n; at += block.size()) {
    const size_t len = std::min(block.size(), n - at);
    for (size_t i = 0; i < len; ++i) {
      const double t = double(at + i) / opl2::kSampleRateHz;
      double v = 0;
      for (const Tone& tone : tones)
        if (t >= tone.from_s && t < tone.to_s) v += 4000 * std::sin(2 * std::numbers::pi * tone.freq_hz * t);
      block[i] = static_cast<int16_t>(std::lround(v));
    }
    sink.write(std::span<const int16_t>(block.data(), len));
  }
}

struct Speed {
  double spacing_hz, column_ms;
};

class WaterfallSpeeds : public ::testing::TestWithParam<std::tuple<Speed, bool>> {};

// Two tones two rows apart, the row between them unlit, and a third row lit
// in two columns with a dark one between: each tone is painted on its own row
// at its time, the dark row and the dark column stay dark, and the higher
// tone is above in USB Mode and below when the picture is flipped for LSB Mode.
TEST_P(WaterfallSpeeds, TonesArePaintedOnTheirRowsAndTimes) {
  const auto [speed, flip] = GetParam();
  WaterfallConfig cfg;
  cfg.spacing_hz = speed.spacing_hz;
  cfg.column_ms = speed.column_ms;
  cfg.flip = flip;
  // The grid as the sender asks for it: 900 + r * spacing in USB Mode,
  // 900 + (9 - r) * spacing in LSB Mode.
  cfg.lowest_hz = flip ? 900 + speed.spacing_hz : 900;
  cfg.highest_hz = cfg.lowest_hz + 8 * speed.spacing_hz;
  const double col_s = speed.column_ms / 1000.0;
  const double high_hz = (900 + 5 * speed.spacing_hz) * kChipPitch;  // sounds from column 10 to 30
  const double low_hz = (900 + 3 * speed.spacing_hz) * kChipPitch;   // sounds from column 10 to 20
  const double mid_hz = (900 + 4 * speed.spacing_hz) * kChipPitch;
  const double top_hz = (900 + 7 * speed.spacing_hz) * kChipPitch;  // columns 10 and 12, not 11

  ScratchDir dir;
  WaterfallSink sink(cfg);
  std::string error;
  ASSERT_TRUE(sink.open(dir.file("w.png").c_str(), error)) << error;
  feed(sink,
       {{high_hz, 10 * col_s, 30 * col_s},
        {low_hz, 10 * col_s, 20 * col_s},
        {top_hz, 10 * col_s, 11 * col_s},
        {top_hz, 12 * col_s, 13 * col_s}},
       40 * col_s);
  sink.finish();
  ASSERT_FALSE(sink.failed()) << sink.error();
  const Picture pic = read_png(dir.file("w.png"));
  ASSERT_TRUE(pic.ok);
  EXPECT_EQ(pic.height, sink.height());
  EXPECT_EQ(pic.width, 40 * WaterfallSink::kPixelsPerColumn);

  const int px = WaterfallSink::kPixelsPerColumn;
  auto row_of = [&](double hz) {
    int best = 0;
    for (int y = 1; y < sink.height(); ++y)
      if (std::abs(sink.frequency_at_row(y) - hz) < std::abs(sink.frequency_at_row(best) - hz)) best = y;
    return best;
  };
  const int y_high = row_of(high_hz), y_low = row_of(low_hz), y_mid = row_of(mid_hz);
  // Frequency upward in USB Mode, downward when flipped; 8 pixels per spacing.
  EXPECT_EQ(y_low - y_high, flip ? -16 : 16);
  // The band covers the whole grid with a margin on both sides.
  for (const double hz : {cfg.lowest_hz * kChipPitch, cfg.highest_hz * kChipPitch}) {
    EXPECT_GE(row_of(hz), 4);
    EXPECT_LE(row_of(hz), sink.height() - 5);
  }

  const int x_both = 15 * px + px / 2;  // both tones
  const int x_one = 25 * px + px / 2;   // the higher tone alone
  const int x_none = 35 * px + px / 2;  // after both
  const int x_before = 5 * px + px / 2;
  EXPECT_NEAR(pic.brightest_row(x_one), y_high, 1);
  EXPECT_GE(pic.at(x_both, y_high), 600);
  EXPECT_GE(pic.at(x_both, y_low), 600);
  // The dark row between them stays clearly darker, whatever the tones' phases.
  int mid_worst = 0;
  for (int x = 14 * px; x < 19 * px; ++x) mid_worst = std::max(mid_worst, pic.at(x, y_mid));
  EXPECT_LE(mid_worst, 2 * pic.at(x_both, y_high) / 3) << "the rows run together";
  EXPECT_LE(pic.at(x_one, y_low), 150);
  // A dark column between two lit ones stays clearly darker.
  const int y_top = row_of(top_hz);
  EXPECT_GE(pic.at(10 * px + px / 2, y_top), 600);
  EXPECT_GE(pic.at(12 * px + px / 2, y_top), 600);
  EXPECT_LE(pic.at(11 * px + px / 2, y_top), 2 * pic.at(10 * px + px / 2, y_top) / 3) << "the columns run together";
  for (int y = 0; y < pic.height; ++y) {
    EXPECT_LE(pic.at(x_before, y), 0) << "row " << y << " before the tones";
    EXPECT_LE(pic.at(x_none, y), 0) << "row " << y << " after the tones";
  }
  // The stroke starts where the tone starts, within one glyph column.
  int onset = 0;
  while (onset < pic.width && pic.at(onset, y_high) < 300) ++onset;
  EXPECT_NEAR(onset, 10 * px, px);
  int offset = 30 * px + 2 * px;
  while (offset > 0 && pic.at(offset, y_high) < 300) --offset;
  EXPECT_NEAR(offset, 30 * px, px);
}

INSTANTIATE_TEST_SUITE_P(Speeds, WaterfallSpeeds,
                         ::testing::Combine(::testing::Values(Speed{40, 25}, Speed{40, 50}, Speed{20, 50},
                                                              Speed{10, 150}, Speed{5, 300}, Speed{5, 600}),
                                            ::testing::Bool()),
                         [](const auto& row) {
                           const Speed speed = std::get<0>(row.param);
                           const bool flip = std::get<1>(row.param);
                           return std::to_string(int(speed.spacing_hz)) + "Hz_" + std::to_string(int(speed.column_ms)) +
                                  "ms_" + (flip ? "flipped" : "upright");
                         });

// A long run is folded to stay within the width cap, and a tone late in the
// run is still painted at its time.
TEST(Waterfall, LongRunStaysWithinTheWidthCap) {
  WaterfallConfig cfg;  // speed setting 1, USB Mode
  ScratchDir dir;
  WaterfallSink sink(cfg);
  std::string error;
  ASSERT_TRUE(sink.open(dir.file("long.png").c_str(), error)) << error;
  const double seconds = 1.3 * WaterfallSink::kMaxWidth * cfg.column_ms / 1000.0 / WaterfallSink::kPixelsPerColumn;
  const double tone_at = seconds - 3.0;
  const double hz = 1100 * kChipPitch;
  feed(sink, {{hz, tone_at, tone_at + 1.0}}, seconds);
  sink.finish();
  const Picture pic = read_png(dir.file("long.png"));
  ASSERT_TRUE(pic.ok);
  EXPECT_LE(pic.width, WaterfallSink::kMaxWidth);
  EXPECT_GE(pic.width, WaterfallSink::kMaxWidth / 2);
  const double s_per_px = sink.seconds_per_pixel();
  EXPECT_NEAR(pic.width * s_per_px, seconds, s_per_px);
  int y = 0;
  for (int r = 1; r < pic.height; ++r)
    if (std::abs(sink.frequency_at_row(r) - hz) < std::abs(sink.frequency_at_row(y) - hz)) y = r;
  EXPECT_GE(pic.at(static_cast<int>((tone_at + 0.5) / s_per_px), y), 600);
  EXPECT_LE(pic.at(static_cast<int>((tone_at - 0.5) / s_per_px), y), 0);
  EXPECT_LE(pic.at(static_cast<int>((tone_at + 1.5) / s_per_px), y), 0);
}

TEST(Waterfall, OpenRefusesWithOneClearLine) {
  ScratchDir dir;
  WaterfallConfig bad;
  bad.column_ms = 10;
  std::string error;
  WaterfallSink wrong(bad);
  EXPECT_FALSE(wrong.open(dir.file("a.png").c_str(), error));
  EXPECT_EQ(error, "cannot paint " + dir.file("a.png") +
                       ": no waterfall for the grid 900 to 1220 Hz, spacing 40 Hz, column 10 ms");
  WaterfallSink nowhere{WaterfallConfig{}};
  EXPECT_FALSE(nowhere.open(dir.file("no/b.png").c_str(), error));
  EXPECT_EQ(error, "cannot write " + dir.file("no/b.png") + ": No such file or directory");
}

// A run that made no sound still leaves a picture: one dark column.
TEST(Waterfall, SilentRunGivesADarkPicture) {
  ScratchDir dir;
  WaterfallSink sink{WaterfallConfig{}};
  std::string error;
  ASSERT_TRUE(sink.open(dir.file("s.png").c_str(), error)) << error;
  sink.finish();
  const Picture pic = read_png(dir.file("s.png"));
  ASSERT_TRUE(pic.ok);
  EXPECT_EQ(pic.width, 1);
  for (int y = 0; y < pic.height; ++y) EXPECT_EQ(pic.at(0, y), 0);
}

struct WholeCase {
  const char* name;
  bool earlier_picture;  // a file of that name is there before the run
  bool through_a_link;   // the name is a link to the file
  rlim_t size_limit;     // 0: none
  const char* error;     // what the sink says, "" when all is well
};

void PrintTo(const WholeCase& c, std::ostream* os) { *os << c.name; }

class WaterfallWhole : public ::testing::TestWithParam<WholeCase> {};

std::string contents(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The picture is written at the end of a run, whole or not at all: a file
// size limit (as a full disk) leaves no cut picture under the name and what
// was there before as it was; the folder keeps no file of the writing; a link
// is followed and stays a link.
TEST_P(WaterfallWhole, PictureIsWholeOrAbsent) {
  const WholeCase& c = GetParam();
  ScratchDir dir;
  const std::filesystem::path folder = dir.path() / "pictures";
  std::filesystem::create_directory(folder);
  const std::filesystem::path named = folder / "w.png";
  const std::filesystem::path file = c.through_a_link ? folder / "real.png" : named;
  if (c.earlier_picture) std::ofstream(file) << "an earlier picture";
  if (c.through_a_link) std::filesystem::create_symlink("real.png", named);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    if (c.size_limit) {
      const rlimit limit{c.size_limit, c.size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    WaterfallSink sink{WaterfallConfig{}};
    std::string error;
    if (!sink.open(named.c_str(), error)) _exit(2);
    // Noise paints a picture that compresses little.
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> any(-8000, 8000);
    std::vector<int16_t> block(497);
    for (int n = 0; n < 200; ++n) {
      for (int16_t& v : block) v = static_cast<int16_t>(any(rng));
      sink.write(block);
    }
    sink.finish();
    std::ofstream(folder.parent_path() / "error.txt") << sink.error();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the painter failed to open or crashed";

  const std::string error = contents(dir.path() / "error.txt");
  EXPECT_EQ(error, *c.error ? "cannot write " + named.string() + ": " + c.error : "");
  if (*c.error) {
    if (c.earlier_picture) {
      EXPECT_EQ(contents(file), "an earlier picture");
    } else {
      EXPECT_FALSE(std::filesystem::exists(file)) << "a cut picture is left";
    }
  } else {
    const Picture pic = read_png(file.string());
    EXPECT_TRUE(pic.ok);
    EXPECT_GT(pic.width, 100);
  }
  EXPECT_EQ(std::filesystem::is_symlink(named), c.through_a_link);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected;
  if (c.through_a_link) expected.push_back("real.png");
  if (c.through_a_link || c.earlier_picture || !*c.error) expected.push_back("w.png");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaterfallWhole,
    ::testing::Values(WholeCase{"new_picture", false, false, 0, ""},
                      WholeCase{"replaces_an_earlier_one", true, false, 0, ""},
                      WholeCase{"through_a_link", true, true, 0, ""},
                      WholeCase{"cut_by_a_size_limit", false, false, 2000, "File too large"},
                      WholeCase{"cut_keeps_the_earlier_one", true, false, 2000, "File too large"},
                      WholeCase{"cut_through_a_link", true, true, 2000, "File too large"}),
    [](const ::testing::TestParamInfo<WholeCase>& case_info) { return std::string(case_info.param.name); });

}  // namespace
