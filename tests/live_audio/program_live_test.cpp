// The program itself on a sound card: `mthell send` through a private
// PulseAudio server, the sink's monitor recorded, the signal found whole at
// the chip's pitch; a keyed transmitter's signal on the card although files
// are written; a device named by the server's own name; a device name that
// does not exist, which stops send and not the console; and signals and
// stops while the card sets the pace.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "device_pulse_server.h"
#include "ptt/rigctld.h"
#include "support/program_process.h"
#include "support/wav_layout.h"

namespace {

using device_test::MonitorRecorder;
using device_test::NullSink;
using device_test::PulseServer;

const NullSink kCard{"mthell_card", "Program Test Card", 48000};
// Named as a user names a sink in the server's configuration.
const NullSink kTxSink{"txsink", "TX_Sink", 48000};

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
    server = std::make_unique<PulseServer>(std::vector<NullSink>{kCard, kTxSink});
    std::string why;
    if (!server->start(why)) GTEST_SKIP() << why;
    ASSERT_TRUE(server->pactl({"set-default-sink", kCard.name}));
  }
  // Runs mthell ARGS in the server's directory (where CALLSIGN.TXT is);
  // returns the exit status, stderr in err.
  int run(const std::vector<std::string>& args, std::string& err) {
    const auto dir = server->dir();
    device_test::write_file((dir / "CALLSIGN.TXT").string(), "G4ABC\n");
    std::string command = "cd '" + dir.string() + "' && exec " + MTHELL_BIN;
    for (const std::string& a : args) command += " '" + a + "'";
    const std::string out = (dir / "run.out").string();
    const pid_t pid = device_test::spawn({"sh", "-c", command}, server->environment(), out);
    const int status = pid > 0 ? wait_exit(pid) : -1;
    err = device_test::read_file(out + ".err");
    return status;
  }
  // The peak level of the "_" stroke's tone in a recording.
  static double stroke_peak(const std::vector<int16_t>& samples, uint32_t rate_hz) {
    double peak = 0;
    for (double v : tone_envelope(samples, 893.6, rate_hz)) peak = std::max(peak, v);
    return peak;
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

// The card gets exactly the samples the WAV holds, in the same order, none
// dropped or added: the sink's monitor, from its first sound to its last,
// is the WAV's signal sample for sample (both resampled from the chip alike,
// the server passing a lone stream at full volume through untouched), at
// the latency a busy machine wants and at a long one. (At the default 50 ms
// a machine loaded well beyond its cores lets the card run dry now and then,
// and the silence it plays is not in the WAV.)
TEST_F(ProgramLive, TheCardPlaysTheSamplesOfTheWav) {
  for (const char* latency : {"100", "300"}) {
    SCOPED_TRACE(std::string("--latency ") + latency);
    MonitorRecorder rec;
    std::string why, err;
    ASSERT_TRUE(rec.start(*server, kCard.name, kCard.rate_hz, why)) << why;
    const auto wav = server->dir() / "same.wav";
    EXPECT_EQ(run({"send", "--device", "Program Test", "--latency", latency, "--wav", wav.string(), "CQ DE G4ABC"}, err),
              0)
        << err;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<int16_t> heard = rec.stop();
    const test_support::WavLayout layout = test_support::wav_layout(wav);
    ASSERT_EQ(layout.problem, "");
    const std::string bytes = device_test::read_file(wav.string());
    std::vector<int16_t> sent(layout.frames);
    std::memcpy(sent.data(), bytes.data() + layout.data_offset, sent.size() * 2);
    // The sounding stretch of each: from the first sample off zero to the last.
    auto sounding = [](const std::vector<int16_t>& x) {
      const auto on = [](int16_t v) { return v != 0; };
      const auto first = std::find_if(x.begin(), x.end(), on);
      const auto last = std::find_if(x.rbegin(), x.rend(), on).base();
      return std::vector<int16_t>(first, first < last ? last : first);
    };
    const std::vector<int16_t> a = sounding(sent), b = sounding(heard);
    ASSERT_GT(a.size(), 48000u) << "the WAV holds no signal";
    ASSERT_EQ(b.size(), a.size()) << "samples dropped or added on the card";
    size_t differ = 0, first_differ = a.size();
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) {
        ++differ;
        first_differ = std::min(first_differ, i);
      }
    EXPECT_EQ(differ, 0u) << "first at sample " << first_differ;
  }
}

// A transmitter keyed while the signal goes only into files would be on the
// air with no audio: a keying PTT plays on the card (the default one here),
// with the files written alongside, for send and for a scripted console.
TEST_F(ProgramLive, KeyedTransmitterGetsTheSignalOnTheCardBesideTheFiles) {
  if (!ptt_test::Rigctld::installed()) GTEST_SKIP() << "rigctld (libhamlib-utils) is not installed";
  ptt_test::Rigctld rig;
  ASSERT_TRUE(rig.start());
  const std::vector<std::string> keying = {"--ptt", "hamlib", "--rig", "2", "--rig-port", rig.address(),
                                           "--ptt-log", "ptt.log", "--wav", "out.wav", "--capture", "out.vgm"};
  device_test::write_file((server->dir() / "keys.txt").string(), "_<wait 400>");
  const std::vector<std::vector<std::string>> runs = {{"send", "_"}, {"--keys", "keys.txt"}};
  for (const auto& run_args : runs) {
    SCOPED_TRACE(run_args[0]);
    std::filesystem::remove(server->dir() / "out.wav");
    MonitorRecorder rec;
    std::string why, err;
    ASSERT_TRUE(rec.start(*server, kCard.name, kCard.rate_hz, why)) << why;
    std::vector<std::string> args = run_args;
    args.insert(args.end(), keying.begin(), keying.end());
    EXPECT_EQ(run(args, err), run_args[0] == "send" ? 0 : 1) << err;
    EXPECT_EQ(err, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GT(stroke_peak(rec.stop(), kCard.rate_hz), 3000) << "the tone did not reach the card";
    EXPECT_GT(std::filesystem::file_size(server->dir() / "out.wav"), 44u * 1000) << "the WAV is written too";
    const std::string log = device_test::read_file((server->dir() / "ptt.log").string());
    EXPECT_EQ(log.rfind("0.000 on\n", 0), 0u) << "keyed at the start: " << log;
    EXPECT_EQ(rig.ptt(), 0);
  }
}

// The server's own name of a sink picks it as its description does, and the
// list shows both.
TEST_F(ProgramLive, DeviceByTheServersName) {
  std::string err;
  const pid_t list = device_test::spawn({MTHELL_BIN, "--list-devices"}, server->environment(),
                                        (server->dir() / "list.out").string());
  ASSERT_EQ(wait_exit(list), 0);
  const std::string listed = device_test::read_file((server->dir() / "list.out").string());
  EXPECT_NE(listed.find("  output  TX_Sink  (txsink)\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("  output  Program Test Card  (mthell_card)   (default)\n"), std::string::npos) << listed;

  for (const char* name : {"txsink", "TX_Sink"}) {
    SCOPED_TRACE(name);
    MonitorRecorder tx, other;
    std::string why;
    ASSERT_TRUE(tx.start(*server, kTxSink.name, kTxSink.rate_hz, why)) << why;
    ASSERT_TRUE(other.start(*server, kCard.name, kCard.rate_hz, why)) << why;
    EXPECT_EQ(run({"send", "--device", name, "_"}, err), 0) << err;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GT(stroke_peak(tx.stop(), kTxSink.rate_hz), 3000) << "not on the named sink";
    EXPECT_LT(stroke_peak(other.stop(), kCard.rate_hz), 100) << "on the default sink";
  }
}

// send is there to transmit: a card it cannot have is an error, in one line,
// and nothing is sent. The console says so and goes on.
TEST_F(ProgramLive, UnknownDeviceStopsSendNotTheConsole) {
  std::string err;
  EXPECT_EQ(run({"send", "--device", "No Such Card", "--wav", "bad.wav", "--png", "bad.png", "--capture", "bad.vgm",
                 "E"},
                err),
            5);
  EXPECT_EQ(err,
            "mthell: No audio output: no audio output device is called \"No Such Card\"; the devices are "
            "\"Program Test Card\", \"TX_Sink\"; nothing sent\n");
  // Nothing was sent: no recording, picture or capture of nothing is left.
  for (const char* name : {"bad.wav", "bad.png", "bad.vgm"})
    EXPECT_FALSE(std::filesystem::exists(server->dir() / name)) << name;

  device_test::write_file((server->dir() / "keys.txt").string(), "E<wait 200>");
  EXPECT_EQ(run({"--keys", "keys.txt", "--device", "No Such Card"}, err), 1);
  EXPECT_NE(err.find("mthell: No audio output: no audio output device is called \"No Such Card\""),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("nothing sent"), std::string::npos) << err;
}

// The one stop watcher acts within a tick while the sound card sets the
// pace too: a character of 9.6 s (m at speed setting 4 in Big Text Mode),
// recorded alongside at 192 kHz, gains a tick and what the file and its
// converter hold back (some 30 to 40 ms) after the signal.
TEST_F(ProgramLive, SignalIsActedOnWithinATick) {
  const auto dir = server->dir() / "tick";
  std::filesystem::create_directories(dir);
  test_support::ProgramStart s{
      dir, {"send", "--device", "Program Test", "--speed", "4", "--big", "--wav", "out.wav", "--rate", "192000", "m"}};
  s.env = server->environment();
  const pid_t pid = test_support::start_program(s);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const long at = test_support::stop_signal_and_go_on(pid, dir / "out.wav", SIGTERM);
  EXPECT_EQ(test_support::wait_end(pid), test_support::exited_with(128 + SIGTERM))
      << device_test::read_file((dir / "stderr.txt").string());
  ASSERT_GT(at, 0);
  EXPECT_LT((test_support::wav_frames(dir / "out.wav") - at) * 1000.0 / 192000, 60.0);
}

// Loudest sample.
int peak_of(const std::vector<int16_t>& s) {
  int peak = 0;
  for (int16_t x : s) peak = std::max(peak, std::abs(static_cast<int>(x)));
  return peak;
}

// A stop of job control in the middle of the signal: what was queued plays
// out before the program stops, the card stays silent while it stands, and
// when it continues nothing sounds until the rig is keyed again and its lead
// has passed.
TEST_F(ProgramLive, StopFallsSilentAndContinuingWaitsForTheLead) {
  if (!ptt_test::Rigctld::installed()) GTEST_SKIP() << "rigctld (libhamlib-utils) is not installed";
  ptt_test::Rigctld rig;
  ASSERT_TRUE(rig.start());
  const auto dir = server->dir() / "stop";
  std::filesystem::create_directories(dir);
  constexpr int kLeadMs = 500;
  // More audio queued than the rig takes to let go (the dummy rig behind
  // rigctld takes some 100 ms): what is still queued at the stop must not
  // sound when the program goes on.
  test_support::ProgramStart s{dir,
                               {"send", "--device", "Program Test", "--ptt", "hamlib", "--rig-port", rig.address(),
                                "--ptt-lead", std::to_string(kLeadMs), "--latency", "400", "--speed", "2", "--big",
                                "_"}};
  s.env = server->environment();
  s.own_group = true;  // a job of its own, as a shell with job control starts it
  const pid_t pid = test_support::start_program(s);
  ASSERT_TRUE(rig.wait_for_ptt(1, 10000));
  // "_" at speed setting 2 in Big Text Mode: 0.4 s of silence, then one
  // tone of 1 s; stopped in the middle of the tone.
  std::this_thread::sleep_for(std::chrono::milliseconds(kLeadMs + 400 + 500));
  ::kill(pid, SIGTSTP);
  ASSERT_EQ(test_support::wait_stopped(pid), SIGTSTP);
  EXPECT_EQ(rig.ptt(), 0);

  MonitorRecorder rec;
  std::string why;
  ASSERT_TRUE(rec.start(*server, kCard.name, kCard.rate_hz, why)) << why;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(peak_of(rec.stop()), 30) << "the card sounds while the program stands still";

  ASSERT_TRUE(rec.start(*server, kCard.name, kCard.rate_hz, why)) << why;
  ::kill(pid, SIGCONT);
  EXPECT_TRUE(rig.wait_for_ptt(1, 5000)) << "not keyed again";
  EXPECT_EQ(test_support::wait_end(pid), test_support::exited_with(0))
      << device_test::read_file((dir / "stderr.txt").string());
  const std::vector<int16_t> after = rec.stop();
  const int peak = peak_of(after);
  ASSERT_GT(peak, 1000) << "the signal did not go on";
  size_t first = 0;
  while (std::abs(static_cast<int>(after[first])) < peak / 10) ++first;
  // The recording started before the program went on: the signal comes
  // a lead after that at the earliest.
  EXPECT_GT(first * 1000.0 / kCard.rate_hz, kLeadMs * 0.8) << "sound before the lead had passed";
}

}  // namespace
