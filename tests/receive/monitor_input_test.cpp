// `monitor` on recordings it is handed: every kind of file gives a correct
// tape or one clear line and status 1, never a crash; and its usage errors.
#include <gtest/gtest.h>
#include <png.h>
#include <sndfile.h>
#include <stdlib.h>

#include <cmath>
#include <numbers>

#include "piped_input.h"
#include "platform/audio/waterfall_sink.h"
#include "receive/rx_setting.h"
#include "support/run_program.h"
#include "tape_dump.h"

namespace {

using test_support::run_mthell;

// Seconds of one tone on a row of speed setting 1.
void write_tone(const std::filesystem::path& path, int format, int rate, double seconds, int row = 4) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  const double hz = receive::RxSetting{}.row_hz(row);
  std::vector<float> s(static_cast<size_t>(std::max(1.0, seconds * rate)));
  for (size_t i = 0; i < s.size(); ++i) s[i] = 0.12f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / rate));
  sf_writef_float(f, s.data(), static_cast<sf_count_t>(s.size()));
  sf_close(f);
}

struct Input {
  const char* name;
  int format;  // 0: not a sound file
  int rate;
  double seconds;
  bool reads;
};

TEST(MonitorInput, EveryFileGivesATapeOrOneClearLine) {
  const Input inputs[] = {
      {"text", 0, 0, 0, false},
      {"empty", 0, 0, -1, false},
      {"one_sample", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 0, true},
      {"eight_bit", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 11025, 3, true},
      {"float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 3, true},
      {"rate_8k", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 3, true},
      {"rate_192k", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 192000, 3, true},
      {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 3, true},
  };
  const auto dir = test_support::scratch_dir("monitor-input");
  for (const Input& in : inputs) {
    const auto path = dir / (std::string(in.name) + ".wav");
    if (in.format != 0) {
      write_tone(path, in.format, in.rate, in.seconds);
    } else {
      test_support::write_file(path, in.seconds < 0 ? "" : "RIFF? no: plain words, not a sound file.\n");
    }
    std::filesystem::remove(dir / "tape.txt");
    const auto r = run_mthell(dir, {"monitor", "--fast", "--screen", (dir / "tape.txt").string(), path.string()});
    if (!in.reads) {
      EXPECT_EQ(r.status, 1) << in.name;
      EXPECT_EQ(r.err.rfind("mthell: cannot read " + path.string() + ": ", 0), 0u) << in.name << ": " << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << in.name << ": " << r.err;
      continue;
    }
    ASSERT_EQ(r.status, 0) << in.name << ": " << r.err;
    EXPECT_EQ(r.err, "") << in.name;
    const auto dumps = tape_test::parse_dumps(test_support::read_file(dir / "tape.txt"));
    ASSERT_EQ(dumps.size(), 1u) << in.name;
    EXPECT_NE(dumps[0].row_ascii(0).find("End of " + path.filename().string()), std::string::npos) << dumps[0].row_ascii(0);
    const auto tape = tape_test::tape_pixels(dumps[0]);
    if (in.seconds == 0) continue;
    // Three seconds at 25 ms a column, the tone's row lit in the middle, the rest dark.
    EXPECT_NEAR(static_cast<double>(tape.size()), in.seconds * 40, 3) << in.name;
    ASSERT_GT(tape.size(), 60u) << in.name;
    const auto& mid = tape[tape.size() / 2];
    EXPECT_GT(std::min(mid[10], mid[11]), 0.8f) << in.name;
    for (const int p : {0, 1, 2, 3, 18, 19, 20, 21}) EXPECT_LT(mid[static_cast<size_t>(p)], 0.2f) << in.name << " pixel " << p;
  }
}

// --png paints what is received with the renderer of send --png: the tone's
// row is the picture's brightest, high up in the band.
TEST(MonitorInput, PngPaintsTheReceivedSignal) {
  const auto dir = test_support::scratch_dir("monitor-png");
  write_tone(dir / "tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 3, 7);
  const auto r = run_mthell(dir, {"monitor", "--fast", "--png", (dir / "tone.png").string(), (dir / "tone.wav").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, (dir / "tone.png").c_str()));
  image.format = PNG_FORMAT_GRAY;
  std::vector<uint8_t> grey(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr));
  // 4 pixel columns a glyph column of 25 ms.
  EXPECT_NEAR(image.width, 3.0 * 40 * audio::WaterfallSink::kPixelsPerColumn, 8);
  // The picture's geometry, as the renderer lays it out for the band.
  audio::WaterfallConfig cfg;
  cfg.rate_hz = receive::kTapeRateHz;
  audio::WaterfallSink geometry(cfg);
  std::string error;
  ASSERT_TRUE(geometry.open((dir / "geometry.png").c_str(), error)) << error;
  ASSERT_EQ(static_cast<int>(image.height), geometry.height());
  const size_t x = image.width / 2;
  int brightest = 0;
  for (int y = 0; y < geometry.height(); ++y)
    if (grey[y * image.width + x] > grey[brightest * image.width + x]) brightest = y;
  EXPECT_LT(brightest, geometry.height() / 3);
  EXPECT_NEAR(geometry.frequency_at_row(brightest), receive::RxSetting{}.row_hz(7), 2 * 40 / 8.0);
}

// A recording through a named FIFO, a process substitution or a pipe on
// standard input paints the tape the file itself paints (FLAC included).
TEST(MonitorInput, ReadsAStreamAsItReadsTheFile) {
  const auto dir = test_support::scratch_dir("monitor-stream");
  write_tone(dir / "tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 3);
  auto tape_of = [&](const std::string& arg, const std::function<void()>& in_child) {
    std::filesystem::remove(dir / "tape.txt");
    const auto r = run_mthell(dir, {"monitor", "--fast", "--screen", (dir / "tape.txt").string(), arg}, nullptr, in_child);
    EXPECT_EQ(r.status, 0) << arg << ": " << r.err;
    const auto dumps = tape_test::parse_dumps(test_support::read_file(dir / "tape.txt"));
    EXPECT_EQ(dumps.size(), 1u) << arg;
    return dumps.empty() ? std::vector<tape_test::PixelColumn>{} : tape_test::tape_pixels(dumps[0]);
  };
  const auto from_file = tape_of((dir / "tone.flac").string(), {});
  ASSERT_GT(from_file.size(), 100u);
  for (const auto how : {receive_test::Feed::kFifo, receive_test::Feed::kProcessSubstitution, receive_test::Feed::kStandardInput}) {
    const auto p = receive_test::piped(dir / "tone.flac", how, dir);
    EXPECT_EQ(tape_of(p.arg, p.in_child), from_file) << receive_test::feed_name(how);
  }
}

// decode and monitor refuse a recording too slow for the tones by one rule:
// 2.2 times the grid's highest tone with the reading's reach (1280 Hz at
// the grid's own base), and read one at that rate.
TEST(MonitorInput, OneLowestRateForDecodeAndMonitor) {
  const auto dir = test_support::scratch_dir("monitor-rates");
  struct Case {
    int rate;
    bool reads;
  };
  for (const Case c : {Case{2815, false}, Case{2816, true}}) {
    const auto file = dir / ("at" + std::to_string(c.rate) + ".wav");
    write_tone(file, SF_FORMAT_WAV | SF_FORMAT_PCM_16, c.rate, 1);
    const std::vector<std::vector<std::string>> commands = {
        {"decode", file.string()},
        {"monitor", "--fast", "--screen", (dir / "tape.txt").string(), file.string()},
    };
    for (const auto& args : commands) {
      const auto r = run_mthell(dir, args);
      EXPECT_EQ(r.status, c.reads ? 0 : 1) << args[0] << " at " << c.rate << ": " << r.err;
      if (!c.reads) {
        EXPECT_EQ(r.err, "mthell: cannot read " + file.string() +
                             ": it is sampled at 2815 Hz, too low for tones up to 1280 Hz (2816 Hz at least)\n")
            << args[0];
      }
    }
  }
}

// The end of a recording shows the last glyphs at once, at live pace and as
// fast as the CPU allows alike, on the text line after their heading; the
// log has the line with its time into the recording, setting and offset.
TEST(MonitorInput, TheEndOfAFileShowsItsLastGlyphs) {
  const auto dir = test_support::scratch_dir("monitor-end");
  const auto wav = (dir / "one.wav").string();
  ASSERT_EQ(run_mthell(dir, {"send", "--speed", "2", "--wav", wav, "ONE"}).status, 0);
  for (const bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "fast" : "live");
    test_support::write_file(dir / "keys.txt", "<wait 4000><snap><Esc>");
    std::filesystem::remove(dir / "screen.txt");
    std::filesystem::remove(dir / "log.txt");
    std::vector<std::string> args = {"monitor", "--keys", (dir / "keys.txt").string(), "--screen",
                                     (dir / "screen.txt").string(), "--rx-log", (dir / "log.txt").string(), wav};
    if (fast) args.insert(args.begin() + 1, "--fast");
    const auto r = run_mthell(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto screens = test_support::parse_screens(test_support::read_file(dir / "screen.txt"));
    ASSERT_GE(screens.size(), 1u);
    // The snap, taken while the run waits for its Esc.
    const std::string text_row = screens[0].row(25);
    EXPECT_NE(text_row.find("S2 USB +0.0 Hz  ONE"), std::string::npos) << text_row;
    EXPECT_EQ(text_row.find("+0:00:0"), 1u) << text_row;
    const std::string log = test_support::read_file(dir / "log.txt");
    EXPECT_EQ(log.find("+0:00:0"), 0u) << log;
    EXPECT_NE(log.find("  speed 2 USB  +0.0 Hz  ONE\n"), std::string::npos) << log;
  }
}

// The options of the tape's look reach its cells: the tone's row in the
// grey palette's white, the ground two steps up its ramp.
TEST(MonitorInput, TheTapesLookFromTheOptions) {
  const auto dir = test_support::scratch_dir("monitor-look");
  const auto path = dir / "tone.wav";
  write_tone(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 3);
  const auto r = run_mthell(dir, {"monitor", "--fast", "--tape-palette", "grey", "--tape-brightness", "2", "--screen",
                                  (dir / "tape.txt").string(), path.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto dumps = tape_test::parse_dumps(test_support::read_file(dir / "tape.txt"));
  ASSERT_EQ(dumps.size(), 1u);
  const tape_test::Dump& d = dumps[0];
  // The middle column of the first strip: pixels 10 and 11 lit (cell 5 from
  // the bottom), the lowest cell dark.
  const int col = 60, top = 1;
  const auto& lit = d.colours[static_cast<size_t>(top + receive::kStripCells - 1 - 5)][col];
  const auto& dark = d.colours[static_cast<size_t>(top + receive::kStripCells - 1)][col];
  EXPECT_EQ(lit[1], receive::kTapeGreyRamp.back());
  EXPECT_EQ(dark[1], receive::kTapeGreyRamp[2]);
}

// The brightness and contrast the keys left are said at the end, as the
// options that give them again.
TEST(MonitorInput, TheLookTheKeysLeftIsSaidAtTheEnd) {
  const auto dir = test_support::scratch_dir("monitor-look-keys");
  const auto path = dir / "tone.wav";
  write_tone(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1);
  // Ctrl-U twice, Ctrl-K once.
  test_support::write_file(dir / "keys.txt", "<0x1615><0x1615><0x250B>");
  const auto r = run_mthell(dir, {"monitor", "--fast", "--tape-contrast", "-1", "--keys", (dir / "keys.txt").string(),
                                  path.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "mthell: the tape's look of this run, to give again: --tape-brightness 2 --tape-contrast 0\n");
  // Stepped back where the options had it: nothing to say.
  test_support::write_file(dir / "keys.txt", "<0x1615><0x2004>");
  EXPECT_EQ(run_mthell(dir, {"monitor", "--fast", "--keys", (dir / "keys.txt").string(), path.string()}).err, "");
}

TEST(MonitorInput, UsageErrors) {
  const auto dir = test_support::scratch_dir("monitor-usage");
  const std::vector<std::vector<std::string>> bad = {
      {"monitor", "--rx-device", "RX", "file.wav"},
      {"monitor", "--speed", "5", "file.wav"},
      {"monitor", "--lsb=yes", "file.wav"},
      // The sideband and Big Text Mode lock the setting with a speed, as decode's do.
      {"monitor", "--lsb", "file.wav"},
      {"monitor", "--rx-big", "file.wav"},
      {"monitor", "--rx-tone-base", "100", "file.wav"},
      {"monitor", "--rx-log", "", "file.wav"},
      {"monitor", "--wobble"},
      {"monitor", "a.wav", "b.wav"},
      {"monitor", "--png"},
      // No terminal and nothing to write: nowhere to show the tape.
      {"monitor", "file.wav"},
  };
  for (const auto& args : bad) {
    const auto r = run_mthell(dir, args);
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_EQ(r.err.rfind("mthell: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

}  // namespace
