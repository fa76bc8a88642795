// Live audio through a real sound server: a private PulseAudio with null
// sinks, whose monitors are recorded and read back. The whole signal must be
// heard at its pitch, from its first sample to its last, with no gap; the
// device is found by name; and a card pulled, or a server that dies or
// freezes, mid-signal leaves the program running, paced by the system clock,
// until the device is taken back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "device_pulse_server.h"
#include "platform/audio/device_list.h"
#include "platform/audio/device_sink.h"
#include "platform/opl2/chip_rate.h"
#include "platform/sample_clock.h"
#include "support/goertzel.h"

// SDL 2.26's PulseAudio driver leaves a few of libpulse's operation records
// behind at each start and stop of the audio system (its hot-plug queries
// still pending when it disconnects); they are not this program's to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpulse.so\n"; }

namespace {

using namespace std::chrono_literals;
using device_test::MonitorRecorder;
using device_test::NullSink;
using device_test::PulseServer;
using Clock = std::chrono::steady_clock;

constexpr double kToneHz = 893.6;  // the identifier's 900 Hz as the chip sounds it
constexpr double kAmplitude = 8000;
constexpr size_t kChunk = platform::SampleClock::kChunkSamples;
constexpr double kWindowMs = 5.0;

const NullSink kMain{"mthell_main", "Test Main Output", 48000};
const NullSink kSecond{"mthell_second", "Second Test Output", 44100};

// A steady sine at the chip's rate, phase carried from block to block.
class SineSource final : public platform::AudioSource {
 public:
  uint32_t rate_hz() const override { return opl2::kSampleRateHz; }
  void render(int16_t* out, size_t n) override {
    for (size_t i = 0; i < n; ++i, ++t_)
      out[i] = static_cast<int16_t>(std::lround(kAmplitude * std::sin(2 * std::numbers::pi * kToneHz * t_ /
                                                                       opl2::kSampleRateHz)));
  }

 private:
  uint64_t t_ = 0;
};

// Silence, then the tone, then silence, in blocks the size the clock uses.
void play(platform::AudioSink& sink, int lead_ms, int tone_ms, int tail_ms) {
  SineSource sine;
  std::vector<int16_t> block(kChunk);
  auto send = [&](int ms, bool tone) {
    size_t left = static_cast<size_t>(std::lround(ms * opl2::kSampleRateHz / 1000.0));
    while (left > 0) {
      const size_t n = std::min(left, kChunk);
      if (tone) {
        sine.render(block.data(), n);
      } else {
        std::fill_n(block.begin(), n, int16_t{0});
      }
      sink.write({block.data(), n});
      left -= n;
    }
  };
  send(lead_ms, false);
  send(tone_ms, true);
  send(tail_ms, false);
}

// Where the tone lies in a recording, and how it sounds there.
struct Heard {
  bool found = false;
  double onset_ms = 0, duration_ms = 0;
  double pitch_hz = 0;
  double amplitude = 0;
  double weakest_window = 0;  // the lowest 5 ms level inside the tone, relative to its level
  int loud_outside = 0;       // the loudest sample before the onset or after the end
};

Heard analyse(const std::vector<int16_t>& x, double rate_hz) {
  Heard h;
  const int16_t half = static_cast<int16_t>(kAmplitude / 2);
  auto loud = [&](int16_t v) { return std::abs(int{v}) > half; };
  const auto first = std::find_if(x.begin(), x.end(), loud);
  if (first == x.end()) return h;
  const auto last = std::find_if(x.rbegin(), x.rend(), loud).base() - 1;
  const size_t on = static_cast<size_t>(first - x.begin()), off = static_cast<size_t>(last - x.begin());
  h.found = true;
  h.onset_ms = on * 1000.0 / rate_hz;
  // From the first sample above half level to the last one, plus the part of
  // a period on either side that lies below half level.
  h.duration_ms = (off - on) * 1000.0 / rate_hz + 1000.0 / kToneHz / 3;
  // Pitch from the rising zero crossings.
  double first_cross = -1, last_cross = -1;
  int crossings = 0;
  for (size_t i = on + 1; i <= off; ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double t = (i - 1) + double(-x[i - 1]) / (x[i] - x[i - 1]);
      if (first_cross < 0) first_cross = t;
      last_cross = t;
      ++crossings;
    }
  }
  if (crossings > 1) h.pitch_hz = (crossings - 1) * rate_hz / (last_cross - first_cross);
  h.amplitude = test_support::tone_amplitude({x.data() + on, off - on}, kToneHz, rate_hz);
  const size_t w = static_cast<size_t>(kWindowMs * rate_hz / 1000.0);
  h.weakest_window = 1e9;
  for (size_t i = on + w; i + 2 * w <= off; i += w)
    h.weakest_window = std::min(h.weakest_window, test_support::tone_amplitude({x.data() + i, w}, kToneHz, rate_hz) /
                                                      h.amplitude);
  // The resampler's filter rings for a few ms around a tone that starts or
  // stops at full level; beyond that the recording must be silent.
  const size_t ringing = static_cast<size_t>(5 * rate_hz / 1000);
  for (size_t i = 0; i < x.size(); ++i)
    if (i + ringing < on || i > off + ringing) h.loud_outside = std::max(h.loud_outside, std::abs(int{x[i]}));
  return h;
}

// The recording from the end of its last 50 ms of quiet before its last tone.
std::vector<int16_t> last_burst(const std::vector<int16_t>& x, double rate_hz) {
  const size_t quiet = static_cast<size_t>(0.05 * rate_hz);
  size_t end = x.size();
  while (end > 0 && std::abs(int{x[end - 1]}) < 64) --end;
  size_t start = end, run = 0;
  while (start > 0 && run < quiet) {
    --start;
    run = std::abs(int{x[start]}) < 64 ? run + 1 : 0;
  }
  return {x.begin() + static_cast<std::ptrdiff_t>(start), x.end()};
}

std::string describe(const Heard& h) {
  return "onset " + std::to_string(h.onset_ms) + " ms, duration " + std::to_string(h.duration_ms) + " ms, pitch " +
         std::to_string(h.pitch_hz) + " Hz, amplitude " + std::to_string(h.amplitude) + ", weakest window " +
         std::to_string(h.weakest_window) + ", loudest outside " + std::to_string(h.loud_outside);
}

// Passes a sink through and keeps the longest write.
class TimedSink final : public platform::AudioSink {
 public:
  explicit TimedSink(audio::DeviceSink& inner) : inner_(inner) {}
  void write(std::span<const int16_t> samples) override {
    const auto t0 = Clock::now();
    inner_.write(samples);
    longest = std::max(longest, Clock::now() - t0);
  }
  void finish() override { inner_.finish(); }
  bool paces() const override { return inner_.paces(); }
  Clock::duration longest{};

 private:
  audio::DeviceSink& inner_;
};

// How this process reaches the private server: SDL's PulseAudio driver, or
// SDL's ALSA driver (as on a machine without a sound server) into ALSA's
// PulseAudio plugin, which stands in for a card here.
struct Route {
  const char* driver;
  const char* default_name;  // the default device's name as the sink tells it
};
void PrintTo(const Route& r, std::ostream* os) { *os << r.driver; }
const Route kPulse{"pulseaudio", "Test Main Output"};
const Route kAlsa{"alsa", ""};

class DeviceSinkTest : public ::testing::Test {
 protected:
  void SetUp() override { start_server(kPulse); }
  void TearDown() override {
    if (!home_.empty()) ::setenv("HOME", home_.c_str(), 1);
  }

  void start_server(const Route& route) {
    server_ = std::make_unique<PulseServer>(std::vector<NullSink>{kMain, kSecond});
    std::string why;
    if (!server_->start(why)) GTEST_SKIP() << "no private PulseAudio server here: " << why;
    server_->use_in_this_process();
    ::setenv("SDL_AUDIODRIVER", route.driver, 1);
    if (std::string(route.driver) == "alsa") {
      // ALSA reads ~/.asoundrc: make its default device the server.
      const std::string home = (server_->dir() / "home").string();
      device_test::write_file(home + "/.asoundrc", "pcm.!default { type pulse }\nctl.!default { type pulse }\n");
      if (const char* h = std::getenv("HOME")) home_ = h;
      ::setenv("HOME", home.c_str(), 1);
    }
  }

  void restart_server() {
    std::string why;
    ASSERT_TRUE(server_->start(why)) << why;
  }

  void record(MonitorRecorder& rec, const NullSink& sink) {
    std::string why;
    ASSERT_TRUE(rec.start(*server_, sink.name, sink.rate_hz, why)) << why;
  }

  std::unique_ptr<PulseServer> server_;
  std::string home_;
};

class DeviceRouteTest : public DeviceSinkTest, public ::testing::WithParamInterface<Route> {
 protected:
  void SetUp() override { start_server(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Drivers, DeviceRouteTest, ::testing::Values(kPulse, kAlsa),
                         [](const ::testing::TestParamInfo<Route>& route) { return std::string(route.param.driver); });

struct Shape {
  int lead_ms, tone_ms, tail_ms;
};

TEST_P(DeviceRouteTest, WholeSignalIsHeardAtItsPitch) {
  const Shape shapes[] = {
      {0, 1000, 0},      // sound from the first sample to the last: nothing lost at either edge
      {300, 1000, 300},  // silence around it stays silent
      {0, 30, 0},        // shorter than the latency: finish() plays it all
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE("lead " + std::to_string(s.lead_ms) + " tone " + std::to_string(s.tone_ms) + " tail " +
                 std::to_string(s.tail_ms));
    MonitorRecorder rec;
    record(rec, kMain);
    audio::DeviceSink sink;
    std::string error;
    ASSERT_TRUE(sink.open("", audio::kDefaultLatencyMs, error)) << error;
    EXPECT_EQ(sink.device_name(), GetParam().default_name);
    EXPECT_EQ(sink.driver(), GetParam().driver);
    EXPECT_TRUE(sink.paces());
    play(sink, s.lead_ms, s.tone_ms, s.tail_ms);
    sink.finish();
    EXPECT_FALSE(sink.paces());
    EXPECT_EQ(sink.take_message(), "");
    const Heard h = analyse(rec.stop_once_quiet(), kMain.rate_hz);
    ASSERT_TRUE(h.found);
    EXPECT_NEAR(h.duration_ms, s.tone_ms, 1.5) << describe(h);
    EXPECT_NEAR(h.pitch_hz, kToneHz, 0.3) << describe(h);
    EXPECT_NEAR(h.amplitude, kAmplitude, 0.05 * kAmplitude) << describe(h);
    if (s.tone_ms >= 3 * kWindowMs) {
      EXPECT_GT(h.weakest_window, 0.8) << describe(h);
    }
    EXPECT_LT(h.loud_outside, 64) << describe(h);
    EXPECT_EQ(sink.underruns(), 0u);
  }
}

TEST_F(DeviceSinkTest, WriteKeepsTheQueueAtTheTarget) {
  MonitorRecorder rec;
  record(rec, kMain);
  audio::DeviceSink sink;
  std::string error;
  ASSERT_TRUE(sink.open("", 100, error)) << error;
  // Every write returns with at most the target queued, and the queue never
  // runs dry: the pace comes from the card.
  SineSource sine;
  std::vector<int16_t> block(kChunk);
  double most_ms = 0, least_ms = 1e9;
  const auto t0 = Clock::now();
  const int blocks = static_cast<int>(1.5 * opl2::kSampleRateHz / kChunk);
  for (int i = 0; i < blocks; ++i) {
    sine.render(block.data(), kChunk);
    sink.write(block);
    most_ms = std::max(most_ms, sink.queued_ms());
    if (i > blocks / 3) least_ms = std::min(least_ms, sink.queued_ms());
  }
  const double took_s = std::chrono::duration<double>(Clock::now() - t0).count();
  sink.finish();
  // A callback takes one buffer at a time, a write adds about 10 ms.
  const double buffer_ms = sink.buffer_frames() * 1000.0 / sink.rate_hz();
  EXPECT_LE(most_ms, 100.0 + 1.0);
  EXPECT_GT(least_ms, 100.0 - buffer_ms - 15.0);
  // 1.5 s of signal cannot leave in much less than 1.5 s less the queue.
  EXPECT_GT(took_s, 1.5 - 0.1 - 0.2);
  EXPECT_EQ(sink.underruns(), 0u);
  std::printf("[ figures  ] %s at %u Hz, %d ch, buffer %u frames (%.1f ms), device holds %.1f ms, "
              "queue %.1f..%.1f ms\n",
              sink.device_name().c_str(), sink.rate_hz(), sink.channels(), sink.buffer_frames(), buffer_ms,
              sink.device_buffer_ms(), least_ms, most_ms);
}

TEST_F(DeviceSinkTest, DevicesAreFoundByName) {
  audio::OutputDevices devices;
  std::string error;
  ASSERT_TRUE(audio::list_output_devices(devices, error)) << error;
  EXPECT_EQ(devices.driver, "pulseaudio");
  EXPECT_EQ(devices.names, (std::vector<std::string>{kMain.description, kSecond.description}));
  EXPECT_EQ(devices.default_name, kMain.description);
  EXPECT_EQ(audio::default_output_device_name(), kMain.description);

  // A part of the second device's name, in another case, plays on it alone.
  MonitorRecorder main_rec, second_rec;
  record(main_rec, kMain);
  record(second_rec, kSecond);
  {
    audio::DeviceSink sink;
    ASSERT_TRUE(sink.open("SECOND", audio::kDefaultLatencyMs, error)) << error;
    EXPECT_EQ(sink.device_name(), kSecond.description);
    EXPECT_EQ(sink.rate_hz(), kSecond.rate_hz);
    play(sink, 0, 500, 0);
    sink.finish();
  }
  const Heard on_second = analyse(second_rec.stop_once_quiet(), kSecond.rate_hz);
  const Heard on_main = analyse(main_rec.stop_once_quiet(), kMain.rate_hz);
  EXPECT_TRUE(on_second.found);
  EXPECT_NEAR(on_second.duration_ms, 500, 1.5) << describe(on_second);
  EXPECT_NEAR(on_second.pitch_hz, kToneHz, 0.3) << describe(on_second);
  EXPECT_FALSE(on_main.found) << describe(on_main);

  // A name that is not there, or that fits both, opens nothing and says why.
  struct Bad {
    const char* name;
    const char* says;
  };
  for (const Bad& b : {Bad{"No Such Card", "no audio output device is called \"No Such Card\""},
                       Bad{"output", "fits several"}}) {
    audio::DeviceSink sink;
    EXPECT_FALSE(sink.open(b.name, audio::kDefaultLatencyMs, error));
    EXPECT_NE(error.find(b.says), std::string::npos) << error;
    EXPECT_NE(error.find('"' + kMain.description + '"'), std::string::npos) << error;
    EXPECT_NE(error.find('"' + kSecond.description + '"'), std::string::npos) << error;
    EXPECT_FALSE(sink.paces());
    sink.write(std::vector<int16_t>(kChunk));  // a sink that did not open takes writes and drops them
    sink.finish();
  }
  audio::DeviceSink sink;
  EXPECT_FALSE(sink.open("", 5, error));
  EXPECT_NE(error.find("5 ms"), std::string::npos) << error;
}

// The card is pulled, or the server goes away (killed, or frozen), in the
// middle of the signal, and comes back. The program's clock goes on at the
// system clock's pace; no write blocks for long; the device is taken back and
// plays again.
enum class Upset { kUnplug, kKill, kFreeze };
struct Trouble {
  const char* what;
  Upset upset;
  const char* cause;
};

TEST_P(DeviceRouteTest, LostDeviceLeavesTheProgramRunningAndIsTakenBack) {
  const std::string shown = *GetParam().default_name ? '"' + std::string(GetParam().default_name) + '"'
                                                       : std::string("the default output device");
  const Trouble troubles[] = {{"unplugged", Upset::kUnplug, " was disconnected"},
                              {"killed", Upset::kKill, " was disconnected"},
                              {"frozen", Upset::kFreeze, " stopped playing"}};
  for (const Trouble& t : troubles) {
    SCOPED_TRACE(t.what);
    // ALSA's PulseAudio plugin follows the server's default sink: a sink that
    // goes away is no loss to it.
    if (t.upset == Upset::kUnplug && std::string(GetParam().driver) == "alsa") continue;
    if (!server_) start_server(GetParam());
    audio::DeviceSink device;
    std::string error;
    ASSERT_TRUE(device.open("", audio::kDefaultLatencyMs, error)) << error;
    TimedSink sink(device);
    SineSource sine;
    platform::SampleClock clock(&sine);
    clock.add_sink(&sink);
    clock.set_pacing(platform::Pacing::kSystemClock);

    clock.delay(500);
    EXPECT_TRUE(device.paces());
    switch (t.upset) {
      case Upset::kUnplug:
        ASSERT_TRUE(server_->unplug(kMain));
        break;
      case Upset::kKill:
        server_->kill_now();
        break;
      case Upset::kFreeze:
        server_->freeze();
        break;
    }
    sink.longest = {};
    const auto t0 = Clock::now();
    for (int i = 0; i < 300; ++i) clock.delay(10);  // 3 s of signal
    const double took_s = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_FALSE(device.paces());
    EXPECT_EQ(device.take_message(), "No audio output: " + shown + t.cause);
    EXPECT_EQ(device.take_message(), "");  // once
    // The write that finds the loss waits at most the watchdog's limit.
    EXPECT_LT(sink.longest, 1s);
    // Paced by the system clock: about real time, not as fast as the CPU goes.
    EXPECT_GT(took_s, 2.5);
    EXPECT_LT(took_s, 6.0);

    // Back again: the device is taken back within a few seconds of signal.
    switch (t.upset) {
      case Upset::kUnplug:
        ASSERT_TRUE(server_->plug(kMain));
        break;
      case Upset::kKill:
        restart_server();
        break;
      case Upset::kFreeze:
        server_->thaw();
        break;
    }
    MonitorRecorder rec;
    record(rec, kMain);
    for (int i = 0; i < 500 && !device.paces(); ++i) clock.delay(10);
    ASSERT_TRUE(device.paces());
    EXPECT_EQ(device.take_message(), "Audio output back: " + shown);
    clock.delay(500);
    clock.finish();
    // The signal from the reopened device: the last tone in the recording (a
    // thawed server may first play out what its clock missed).
    const Heard h = analyse(last_burst(rec.stop_once_quiet(), kMain.rate_hz), kMain.rate_hz);
    ASSERT_TRUE(h.found);
    EXPECT_NEAR(h.duration_ms, 500, 15) << describe(h);
    EXPECT_NEAR(h.pitch_hz, kToneHz, 0.3) << describe(h);
    EXPECT_GT(h.weakest_window, 0.8) << describe(h);
    server_.reset();
  }
}

}  // namespace
