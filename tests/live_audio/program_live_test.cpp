// The program itself on a sound card: `mthell send` through a private
// PulseAudio server, the sink's monitor recorded, the signal found whole at
// the chip's pitch, and a device name that does not exist.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "device_pulse_server.h"

namespace {

using device_test::MonitorRecorder;
using device_test::NullSink;
using device_test::PulseServer;

const NullSink kCard{"mthell_card", "Program Test Card", 48000};

// Waits for a process started by spawn and returns its exit status.
int wait_exit(pid_t pid) {
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Level of one frequency in 5 ms windows.
std::vector<double> tone_envelope(const std::vector<int16_t>& s, double freq_hz, uint32_t rate_hz) {
  const size_t win = rate_hz / 200;
  const double w = 2 * M_PI * freq_hz / rate_hz;
  std::vector<double> env;
  for (size_t at = 0; at + win <= s.size(); at += win) {
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < win; ++i) {
      const double s0 = s[at + i] + 2 * std::cos(w) * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    env.push_back(2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2)) / win);
  }
  return env;
}

class ProgramLive : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<PulseServer>(std::vector<NullSink>{kCard});
    std::string why;
    if (!server->start(why)) GTEST_SKIP() << why;
  }
  std::unique_ptr<PulseServer> server;
};

TEST_F(ProgramLive, SendPlaysTheWholeSignalAtTheChipsPitch) {
  MonitorRecorder rec;
  std::string why;
  ASSERT_TRUE(rec.start(*server, kCard.name, kCard.rate_hz, why)) << why;
  // "_": row 0 on one channel for ten columns, 250 ms of 900 Hz, which the
  // chip sounds at 893.6 Hz; the WAV is written alongside.
  const auto wav = server->dir() / "send.wav";
  const pid_t pid = device_test::spawn({MTHELL_BIN, "send", "--device", "Program Test", "--wav", wav.string(), "_"},
                                       server->environment(), (server->dir() / "send.out").string());
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_exit(pid), 0) << device_test::read_file((server->dir() / "send.out.err").string());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto samples = rec.stop();
  const auto env = tone_envelope(samples, 893.6, kCard.rate_hz);
  double peak = 0;
  for (double v : env) peak = std::max(peak, v);
  // The held tone at 0 dB is about 4085 at full scale.
  EXPECT_GT(peak, 3000) << "the tone did not reach the card";
  // Above -20 dB from the first rise to the last fall: the stroke sounds
  // 250 ms and the piano's attack and release take some of that at the edges.
  int first = -1, last = -1;
  for (size_t i = 0; i < env.size(); ++i)
    if (env[i] > peak * 0.1) {
      if (first < 0) first = static_cast<int>(i);
      last = static_cast<int>(i);
    }
  ASSERT_GE(first, 0);
  const double heard_ms = (last - first + 1) * 5.0;
  EXPECT_GT(heard_ms, 230);
  EXPECT_LT(heard_ms, 400);
  // No gap inside the stroke.
  for (int i = first + 8; i < last - 8; ++i) EXPECT_GT(env[i], peak * 0.3) << "gap at " << i * 5 << " ms";
  EXPECT_TRUE(std::filesystem::exists(wav));
}

TEST_F(ProgramLive, UnknownDeviceIsSaidAndTheRunGoesOn) {
  const pid_t pid = device_test::spawn({MTHELL_BIN, "send", "--device", "No Such Card", "E"}, server->environment(),
                                       (server->dir() / "bad.out").string());
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_exit(pid), 0);
  const std::string err = device_test::read_file((server->dir() / "bad.out.err").string());
  EXPECT_NE(err.find("No audio output"), std::string::npos) << err;
  EXPECT_NE(err.find("No Such Card"), std::string::npos) << err;
}

}  // namespace
