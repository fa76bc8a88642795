// `monitor` completes its outputs on every way out: Esc from its keys, the
// end of its file, a signal while it runs in real time. The last screen is
// written whole, with the reading caught up on the text row under the tape,
// and the picture is a whole PNG.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>

#include <string>
#include <vector>

#include "support/program_process.h"
#include "support/run_program.h"
#include "tape_dump.h"

namespace {

constexpr const char* kText = "CQ DE G4ABC";

struct WayOut {
  const char* name;
  const char* keys;  // nullptr: none
  bool fast;
  int signo;         // sent once the first snap is written; 0: none
  int status;
  size_t dumps;
};

class MonitorWaysOut : public ::testing::TestWithParam<WayOut> {};

bool whole_png(const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_GRAY;
  std::vector<uint8_t> grey(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr) != 0 && image.width > 0;
}

TEST_P(MonitorWaysOut, CompleteTheOutputs) {
  const WayOut& w = GetParam();
  const auto dir = test_support::scratch_dir(std::string("monitor-out-") + w.name);
  ASSERT_EQ(test_support::run_mthell(dir, {"send", "--no-device", "--speed", "2", "--wav", (dir / "sent.wav").string(), kText})
                .status,
            0);
  std::vector<std::string> args = {"monitor", "--speed", "2", "--screen", (dir / "tape.txt").string(), "--png",
                                   (dir / "tape.png").string()};
  if (w.fast) args.push_back("--fast");
  if (w.keys) {
    test_support::write_file(dir / "keys.txt", w.keys);
    args.insert(args.end(), {"--keys", (dir / "keys.txt").string()});
  }
  args.push_back((dir / "sent.wav").string());
  test_support::ProgramStart start(dir, args);
  start.env = {"COLUMNS=100", "LINES=30"};
  const pid_t pid = test_support::start_program(start);
  ASSERT_GT(pid, 0);
  if (w.signo != 0) {
    ASSERT_TRUE(test_support::wait_for_text(dir / "tape.txt", "\n--\n", 120000));
    ::kill(pid, w.signo);
  }
  const test_support::Ending end = test_support::wait_end(pid);
  EXPECT_TRUE(end.exited) << w.name;
  EXPECT_EQ(end.status, w.status) << test_support::read_file(dir / "stderr.txt");
  const auto dumps = tape_test::parse_dumps(test_support::read_file(dir / "tape.txt"));
  ASSERT_EQ(dumps.size(), w.dumps);
  bool read = false;
  for (int r = 0; r < dumps.back().rows(); ++r) read = read || dumps.back().row_ascii(r).find(kText) != std::string::npos;
  EXPECT_TRUE(read) << "the last screen lacks the reading";
  EXPECT_TRUE(whole_png(dir / "tape.png"));
}

INSTANTIATE_TEST_SUITE_P(
    Every, MonitorWaysOut,
    ::testing::Values(WayOut{"esc", "<wait 30000><Esc>", true, 0, 0, 1},
                      WayOut{"end_of_the_file", nullptr, true, 0, 0, 1},
                      // In real time, the signal once the transmission has been heard.
                      WayOut{"sigterm", "<wait 9500><snap><wait 600000>", false, SIGTERM, 128 + SIGTERM, 2}),
    [](const ::testing::TestParamInfo<WayOut>& case_info) { return std::string(case_info.param.name); });

}  // namespace
