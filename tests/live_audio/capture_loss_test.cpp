// Every sample the source produces reaches the program, once and in order,
// with and without our own output playing on the same card at each latency.
// A private PulseAudio: a null sink as the rig's card, a remap source on its
// monitor as the rig's receive audio, reached through the server's own
// capture or, as on a machine with plain ALSA, through SDL's ALSA driver and
// ALSA's PulseAudio plugin standing in for a card. A ramp that never repeats within its
// period (1, 2, ... 32767, 1, ...) goes into the sink by pacat, between
// stretches of digital silence; the input is captured at the source's own
// rate, so no resampler stands between the ramp and the check. One frame
// lost, doubled or moved breaks the ramp, and a capture that falls behind
// the source has not got the ramp when the player has played it. Everything
// is counted in samples, never timed, so a loaded machine changes nothing
// but how long it takes.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "device_pulse_server.h"
#include "platform/audio/device_sink.h"
#include "platform/audio/device_source.h"
#include "platform/sample_clock.h"

namespace {

using device_test::NullSink;
using device_test::PulseServer;

const NullSink kRig{"mthell_rig", "Rig Test Card", 48000};
constexpr uint32_t kRateHz = 48000;
constexpr size_t kRampFrames = 6 * kRateHz;
constexpr int16_t kRampPeriod = 32767;
// When the player has ended, the capture may still have this much of the
// ramp on its way (the server's queue, a block, the read after it): a second,
// far more than the buffers hold, far less than a capture falling behind the
// source loses over the ramp.
constexpr size_t kMostBehind = kRateHz;

int16_t ramp(size_t i) { return static_cast<int16_t>(1 + i % kRampPeriod); }

// Reads the capture on every tick of the clock, as the console does.
class Capture final : public platform::TickListener {
 public:
  explicit Capture(audio::DeviceSource& source) : source_(source) {}
  void on_tick() override { source_.read(samples); }
  std::vector<int16_t> samples;

 private:
  audio::DeviceSource& source_;
};

struct Beside {
  const char* name;
  const char* driver;     // SDL's driver, as SDL_AUDIODRIVER names it
  int output_latency_ms;  // 0: nothing of ours plays on the card
};
void PrintTo(const Beside& b, std::ostream* os) { *os << b.name; }

class CaptureLossTest : public ::testing::TestWithParam<Beside> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<PulseServer>(std::vector<NullSink>{kRig});
    std::string why;
    if (!server_->start(why)) GTEST_SKIP() << "no private PulseAudio server here: " << why;
    server_->use_in_this_process();
    ::setenv("SDL_AUDIODRIVER", GetParam().driver, 1);
    ASSERT_TRUE(server_->pactl({"load-module", "module-remap-source", "master=" + kRig.name + ".monitor",
                                "source_name=rxsrc", "source_properties=device.description=RX_Source"}));
    if (alsa()) {
      // ALSA reads ~/.asoundrc: its default devices are the server's defaults.
      ASSERT_TRUE(server_->pactl({"set-default-source", "rxsrc"}));
      ASSERT_TRUE(server_->pactl({"set-default-sink", kRig.name}));
      const std::string home = (server_->dir() / "home").string();
      device_test::write_file(home + "/.asoundrc", "pcm.!default { type pulse }\nctl.!default { type pulse }\n");
      if (const char* h = std::getenv("HOME")) home_ = h;
      ::setenv("HOME", home.c_str(), 1);
    }
  }
  void TearDown() override {
    if (!home_.empty()) ::setenv("HOME", home_.c_str(), 1);
  }
  static bool alsa() { return std::string(GetParam().driver) == "alsa"; }
  std::unique_ptr<PulseServer> server_;
  std::string home_;
};

TEST_P(CaptureLossTest, EverySampleArrivesOnceAndInOrder) {
  const Beside& beside = GetParam();
  // The ramp on both channels, as stereo frames.
  std::string bytes;
  for (size_t i = 0; i < kRampFrames; ++i)
    for (int c = 0; c < 2; ++c) {
      const auto v = static_cast<uint16_t>(ramp(i));
      bytes += static_cast<char>(v & 0xff);
      bytes += static_cast<char>(v >> 8);
    }
  const std::string ramp_path = (server_->dir() / "ramp.raw").string();
  device_test::write_file(ramp_path, bytes);

  // The output first, then the input, as the console opens them.
  platform::SilentSource silence(kRateHz);
  platform::SampleClock clock(&silence);
  audio::DeviceSink out;
  if (beside.output_latency_ms > 0) {
    std::string error;
    ASSERT_TRUE(out.open(alsa() ? "" : kRig.name, beside.output_latency_ms, error)) << error;
    clock.add_sink(&out);
  }
  audio::DeviceSource in;
  ASSERT_TRUE(in.open(alsa() ? "" : "rxsrc", kRateHz)) << in.problem();
  EXPECT_EQ(in.driver(), alsa() ? "alsa" : "pulseaudio");
  ASSERT_EQ(in.device_rate_hz(), kRateHz);
  Capture cap(in);
  clock.add_listener(&cap);
  clock.set_pacing(platform::Pacing::kSystemClock);
  // Every wait below is bounded by a minute of program time, so that a
  // capture that stops fails the test rather than hanging it.
  constexpr int kMostTicks = 6000;
  // Silence first, so that the ramp's start stands out.
  for (int i = 0; i < kMostTicks && cap.samples.size() < kRateHz / 2; ++i) clock.delay(10);

  // The player keeps a second queued on the server, so that a loaded machine
  // never lets the ramp itself run dry (the sink would put silence into it).
  pid_t player = device_test::spawn({"pacat", "--device=" + kRig.name, "--format=s16le", "--channels=2",
                                     "--rate=48000", "--raw", "--latency-msec=1000", ramp_path},
                                    server_->environment(), (server_->dir() / "pacat.out").string());
  ASSERT_GT(player, 0);
  // Until the player has played it all and half a second of silence has come after it.
  for (int i = 0; i < kMostTicks && !device_test::exited(player); ++i) clock.delay(10);
  device_test::end_process(player, SIGTERM);
  clock.delay(10);
  const size_t after = cap.samples.size();
  for (int i = 0; i < kMostTicks && cap.samples.size() < after + kRateHz / 2; ++i) clock.delay(10);
  out.finish();

  const std::vector<int16_t>& got = cap.samples;
  size_t start = 0;
  while (start < got.size() && got[start] == 0) ++start;
  ASSERT_LT(start, got.size()) << "the ramp never arrived";
  size_t broken = kRampFrames;
  for (size_t i = 0; i < kRampFrames && broken == kRampFrames; ++i)
    if (start + i >= got.size() || got[start + i] != ramp(i)) broken = i;
  EXPECT_EQ(broken, kRampFrames) << "the ramp breaks at its frame " << broken << " of " << kRampFrames
                                 << " (a sample lost, doubled or altered)";
  // And it kept up: the ramp had arrived when the player had played it.
  EXPECT_GE(after - start + kMostBehind, kRampFrames) << "the capture fell behind the source";
  // And silence right after it: nothing doubled at the end.
  ASSERT_LT(start + kRampFrames, got.size());
  EXPECT_EQ(got[start + kRampFrames], 0);

  const audio::CaptureCounts counts = in.counts();
  EXPECT_EQ(counts.overruns, 0u);
  EXPECT_EQ(counts.holes, 0u);
  // Everything read came from the device, and the server counted no less
  // than had been delivered when it counted.
  EXPECT_GE(counts.delivered, got.size());
  EXPECT_GE(counts.produced, counts.delivered_then);  // (both 0 where the driver does not tell)
  EXPECT_EQ(in.take_message(), "");
}

INSTANTIATE_TEST_SUITE_P(Beside, CaptureLossTest,
                         ::testing::Values(Beside{"Alone", "pulseaudio", 0},
                                           Beside{"OurOutputAt20ms", "pulseaudio", 20},
                                           Beside{"OurOutputAt50ms", "pulseaudio", 50},
                                           Beside{"OurOutputAt200ms", "pulseaudio", 200},
                                           Beside{"AlsaAlone", "alsa", 0},
                                           Beside{"AlsaBesideOurOutputAt50ms", "alsa", 50}),
                         [](const ::testing::TestParamInfo<Beside>& p) { return std::string(p.param.name); });

}  // namespace
