// Receiving from a sound card's input through a private PulseAudio: a remap
// source on a null sink's monitor is an ordinary capture device (SDL does not
// list monitor sources) that hears what plays into the sink. The tone played
// is captured at its pitch; the device is found by name; a device that goes
// away, or a server that freezes or dies, never blocks the program, is said,
// and is taken back; `monitor --rx-device` reads our own transmission off it;
// the console with the tape below keeps its 80x25 screen cell for cell; and a
// reply read off it stops the repeating CQ.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "device_pulse_server.h"
#include "platform/audio/device_list.h"
#include "platform/audio/device_sink.h"
#include "platform/audio/device_source.h"
#include "platform/opl2/chip_rate.h"
#include "platform/sample_clock.h"
#include "receive/glyph_match.h"
#include "receive/rx_setting.h"
#include "support/goertzel.h"
#include "support/run_program.h"
#include "support/tmux_session.h"


namespace {

using namespace std::chrono_literals;
using device_test::NullSink;
using device_test::PulseServer;
using Clock = std::chrono::steady_clock;

const NullSink kRig{"mthell_rig", "Rig Test Card", 48000};
constexpr const char* kSource = "RX_Source";
constexpr double kToneHz = 1000.0;
constexpr double kAmplitude = 8000;

class SineSource final : public platform::AudioSource {
 public:
  uint32_t rate_hz() const override { return opl2::kSampleRateHz; }
  void render(int16_t* out, size_t n) override {
    for (size_t i = 0; i < n; ++i, ++t_)
      out[i] = static_cast<int16_t>(
          std::lround(kAmplitude * std::sin(2 * std::numbers::pi * kToneHz * t_ / opl2::kSampleRateHz)));
  }

 private:
  uint64_t t_ = 0;
};

// Reads the capture on every tick of the clock, as the console does.
class Capture final : public platform::TickListener {
 public:
  explicit Capture(audio::DeviceSource& source) : source_(source) {}
  void on_tick() override {
    const auto t0 = Clock::now();
    source_.read(samples);
    longest = std::max(longest, Clock::now() - t0);
  }
  std::vector<int16_t> samples;
  Clock::duration longest{};

 private:
  audio::DeviceSource& source_;
};

// Waits for a process started by spawn and returns its exit status.
int wait_exit(pid_t pid) {
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<PulseServer>(std::vector<NullSink>{kRig});
    std::string why;
    if (!server_->start(why)) GTEST_SKIP() << "no private PulseAudio server here: " << why;
    server_->use_in_this_process();
    ::setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    ASSERT_TRUE(plug_source());
  }
  bool plug_source() {
    return server_->pactl({"load-module", "module-remap-source", "master=" + kRig.name + ".monitor",
                           "source_name=rxsrc", std::string("source_properties=device.description=") + kSource});
  }
  bool unplug_source() {
    std::string modules;
    if (!server_->pactl({"list", "short", "modules"}, &modules)) return false;
    const size_t at = modules.find("module-remap-source");
    if (at == std::string::npos) return false;
    const size_t line = modules.rfind('\n', at) == std::string::npos ? 0 : modules.rfind('\n', at) + 1;
    return server_->pactl({"unload-module", modules.substr(line, modules.find('\t', line) - line)});
  }
  // The tone into the rig's card and the capture read alongside, until the
  // capture's last `samples` hold the tone at its level, for at most 5 s. On a
  // loaded machine the server may start the stream late, so the capture's
  // first second can still be silence: what counts is that the tone arrives
  // whole, not when.
  void play_and_capture(audio::DeviceSink& out, Capture& cap, size_t samples) {
    platform::SampleClock clock(&sine_);
    clock.add_sink(&out);
    clock.add_listener(&cap);
    clock.set_pacing(platform::Pacing::kSystemClock);
    auto tone_held = [&] {
      if (cap.samples.size() < 2 * samples) return false;
      const std::span<const int16_t> last(cap.samples.data() + cap.samples.size() - samples, samples);
      return std::abs(test_support::tone_amplitude(last, kToneHz, receive::kTapeRateHz) - kAmplitude) <
             kAmplitude * 0.05;
    };
    for (int i = 0; i < 500 && !tone_held(); ++i) clock.delay(10);
  }
  std::unique_ptr<PulseServer> server_;
  SineSource sine_;
};

TEST_F(CaptureTest, HearsWhatPlaysIntoTheSinkByItsName) {
  {
    audio::AudioSystem system;
    ASSERT_TRUE(system.ok()) << system.error();
    const auto inputs = system.input_devices();
    EXPECT_NE(std::find(inputs.begin(), inputs.end(), kSource), inputs.end());
  }
  // Its description, a part of it, the server's own name; the card too by the server's name.
  for (const char* name : {kSource, "rx_sou", "rxsrc"}) {
    SCOPED_TRACE(name);
    audio::DeviceSink out;
    std::string error;
    ASSERT_TRUE(out.open(std::string(name) == "rxsrc" ? kRig.name : "Rig Test", audio::kDefaultLatencyMs, error))
        << error;
    EXPECT_EQ(out.device_name(), kRig.description);
    audio::DeviceSource in;
    ASSERT_TRUE(in.open(name, receive::kTapeRateHz)) << in.problem();
    EXPECT_EQ(in.device_name(), kSource);
    Capture cap(in);
    play_and_capture(out, cap, receive::kTapeRateHz / 2);
    out.finish();
    EXPECT_EQ(in.take_message(), "");
    // The last half second, at the tape's rate, holds the tone at its level.
    ASSERT_GE(cap.samples.size(), receive::kTapeRateHz);
    const std::span<const int16_t> last(cap.samples.data() + cap.samples.size() - receive::kTapeRateHz / 2,
                                        receive::kTapeRateHz / 2);
    EXPECT_NEAR(test_support::tone_amplitude(last, kToneHz, receive::kTapeRateHz), kAmplitude, kAmplitude * 0.05);
    EXPECT_LT(test_support::tone_amplitude(last, kToneHz * 1.3, receive::kTapeRateHz), kAmplitude * 0.01);
    // No read waits on the device (the bound leaves room for a loaded machine).
    EXPECT_LT(cap.longest, 200ms);
  }
}

// --list-devices: outputs and inputs, each marked, by SDL's name and the server's own.
TEST_F(CaptureTest, TheListShowsInputsAndTheServersNames) {
  auto env = device_test::environment_with({{"SDL_AUDIODRIVER", "pulseaudio"}});
  for (const std::string& e : server_->environment())
    if (e.rfind("PULSE_", 0) == 0 || e.rfind("XDG_", 0) == 0 || e.rfind("HOME=", 0) == 0) env.push_back(e);
  const auto out = (server_->dir() / "list.out").string();
  ASSERT_EQ(wait_exit(device_test::spawn({MTHELL_BIN, "--list-devices"}, env, out)), 0);
  const std::string list = device_test::read_file(out);
  EXPECT_NE(list.find("  output  Rig Test Card  (mthell_rig)"), std::string::npos) << list;
  EXPECT_NE(list.find("  input   RX_Source  (rxsrc)"), std::string::npos) << list;
}

TEST_F(CaptureTest, AnUnknownNameIsSaidAndTheDevicesListed) {
  audio::DeviceSource in;
  EXPECT_FALSE(in.open("No Such Input", receive::kTapeRateHz));
  EXPECT_EQ(in.problem().rfind("No audio input: no audio input device is called \"No Such Input\"; the devices are ", 0),
            0u)
      << in.problem();
  EXPECT_NE(in.problem().find(kSource), std::string::npos) << in.problem();
  EXPECT_EQ(in.take_message(), in.problem());
  EXPECT_EQ(in.take_message(), "");
}

// The input pulled, the server frozen or killed while capturing: no read
// waits, the loss is said once, and the device is taken back when it returns.
TEST_F(CaptureTest, ALostInputNeverBlocksAndIsTakenBack) {
  enum class Upset { kUnplug, kFreeze, kKill };
  const std::pair<Upset, const char*> upsets[] = {
      {Upset::kUnplug, "No audio input: \"RX_Source\" was disconnected"},
      {Upset::kFreeze, "No audio input: \"RX_Source\" stopped delivering"},
      {Upset::kKill, "No audio input: \"RX_Source\""},
  };
  for (const auto& [upset, said] : upsets) {
    SCOPED_TRACE(said);
    if (!server_) {
      server_ = std::make_unique<PulseServer>(std::vector<NullSink>{kRig});
      std::string why;
      ASSERT_TRUE(server_->start(why)) << why;
      server_->use_in_this_process();
      ASSERT_TRUE(plug_source());
    }
    audio::DeviceSource in;
    ASSERT_TRUE(in.open(kSource, receive::kTapeRateHz)) << in.problem();
    Capture cap(in);
    platform::SilentSource silence(receive::kTapeRateHz);
    platform::SampleClock clock(&silence);
    clock.add_listener(&cap);
    clock.set_pacing(platform::Pacing::kSystemClock);
    for (int i = 0; i < 50; ++i) clock.delay(10);
    EXPECT_TRUE(in.capturing());
    switch (upset) {
      case Upset::kUnplug: ASSERT_TRUE(unplug_source()); break;
      case Upset::kFreeze: server_->freeze(); break;
      case Upset::kKill: server_->kill_now(); break;
    }
    // Noticed within the stall limit of reads and a second more, every read
    // returning at once meanwhile.
    cap.longest = {};
    const int reads = static_cast<int>((audio::DeviceSource::kStallLimit + 1s) / 10ms);
    for (int i = 0; i < reads && in.capturing(); ++i) clock.delay(10);
    EXPECT_FALSE(in.capturing());
    EXPECT_LT(cap.longest, 200ms);
    const std::string message = in.take_message();
    EXPECT_EQ(message.rfind(said, 0), 0u) << message;
    EXPECT_EQ(in.problem(), message);
    EXPECT_EQ(in.take_message(), "");

    switch (upset) {
      case Upset::kUnplug: ASSERT_TRUE(plug_source()); break;
      case Upset::kFreeze: server_->thaw(); break;
      case Upset::kKill: {
        server_.reset();
        server_ = std::make_unique<PulseServer>(std::vector<NullSink>{kRig});
        std::string why;
        ASSERT_TRUE(server_->start(why)) << why;
        server_->use_in_this_process();
        ASSERT_TRUE(plug_source());
        break;
      }
    }
    for (int i = 0; i < 800 && !in.capturing(); ++i) clock.delay(10);
    ASSERT_TRUE(in.capturing());
    EXPECT_EQ(in.take_message(), "Audio input back: \"RX_Source\"");
    EXPECT_EQ(in.problem(), "");
    const size_t before = cap.samples.size();
    for (int i = 0; i < 100; ++i) clock.delay(10);
    EXPECT_GT(cap.samples.size(), before + receive::kTapeRateHz / 2) << "nothing arrives after the return";
    EXPECT_LT(cap.longest, 200ms);
    in.close();
    if (upset == Upset::kKill) server_.reset();
  }
}


// Our own transmission played into the rig's card, read off its input by
// `monitor --rx-device` in a scripted run: every glyph is on the tape.
TEST_F(CaptureTest, MonitorReadsOurTransmissionOffTheInput) {
  const auto dir = server_->dir();
  const std::string text = "CQ DE G4ABC";
  test_support::write_file(dir / "keys.txt", "<wait 6500>");
  auto env = device_test::environment_with({{"COLUMNS", "200"}, {"LINES", "37"}, {"SDL_AUDIODRIVER", "pulseaudio"}});
  for (const std::string& e : server_->environment())
    if (e.rfind("PULSE_", 0) == 0 || e.rfind("XDG_", 0) == 0 || e.rfind("HOME=", 0) == 0) env.push_back(e);
  const pid_t monitor = device_test::spawn({MTHELL_BIN, "monitor", "--rx-device", "rx_source",
                                            "--keys", (dir / "keys.txt").string(), "--screen",
                                            (dir / "tape.txt").string()},
                                           env, (dir / "monitor.out").string());
  ASSERT_GT(monitor, 0);
  std::this_thread::sleep_for(1s);
  const pid_t send = device_test::spawn({MTHELL_BIN, "send", "--device", "Rig Test", text}, env,
                                        (dir / "send.out").string());
  ASSERT_GT(send, 0);
  EXPECT_EQ(wait_exit(send), 0) << device_test::read_file((dir / "send.out.err").string());
  EXPECT_EQ(wait_exit(monitor), 0) << device_test::read_file((dir / "monitor.out.err").string());
  const auto dumps = tape_test::parse_dumps(test_support::read_file(dir / "tape.txt"));
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(dumps[0].row_ascii(0).find("No audio input"), std::string::npos) << dumps[0].row_ascii(0);
  const auto tape = tape_test::tape_pixels(dumps[0]);
  for (const char c : text) {
    if (c == ' ') continue;
    // Speed setting 1: the chip's slow attack and release smear the strokes.
    const auto f = tape_test::best_anywhere(tape, c);
    EXPECT_GT(f.score, 0.5) << c;
  }
}

// The repeating CQ stopped by a reply, as the operator sees it in a 100x30
// terminal: the console calls (its own signal nowhere: no device), its
// status row counts down the listening, and a station calling us, played
// into the rig's card then, is read off the input; our call sign in that
// line ends the repeating, and the bottom row says so.
TEST_F(CaptureTest, RepeatingCqStopsWhenAReplyNamesUs) {
  if (!test_support::TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  const auto dir = server_->dir();
  std::string env;
  std::vector<std::string> send_env = device_test::environment_with({{"SDL_AUDIODRIVER", "pulseaudio"}});
  for (const std::string& e : server_->environment())
    if (e.rfind("PULSE_", 0) == 0 || e.rfind("XDG_", 0) == 0 || e.rfind("HOME=", 0) == 0) {
      env += e + " ";
      send_env.push_back(e);
    }
  env += "SDL_AUDIODRIVER=pulseaudio ";
  test_support::TmuxSession t("cqrepeat");
  t.start("cd " + dir.string() + " && env " + env + MTHELL_BIN + " --call K1A --no-device --rx-device " + kSource +
              " --cq-repeat 30 --rx-log rx.log",
          100, 30);
  ASSERT_TRUE(t.wait_for("Hit F2 to send CQ")) << t.screen();
  t.keys("F2");
  // "CQ ... de K1A" five times takes 13.05 s at speed setting 1.
  ASSERT_TRUE(t.wait_for("| CQ 2 in ", 30)) << t.screen();
  const pid_t reply = device_test::spawn({MTHELL_BIN, "send", "--device", "Rig Test", "K1A K1A DE G4XYZ G4XYZ K"},
                                         send_env, (dir / "reply.out").string());
  ASSERT_GT(reply, 0);
  EXPECT_EQ(wait_exit(reply), 0) << device_test::read_file((dir / "reply.out.err").string());
  EXPECT_TRUE(t.wait_for("Our call sign heard: the repeating CQ stopped", 20))
      << t.screen() << "read:\n" << device_test::read_file((dir / "rx.log").string());
  EXPECT_EQ(t.row(25).find("| CQ "), std::string::npos) << t.row(25);
  t.keys("Escape");
  EXPECT_TRUE(t.wait_for("EXIT=1")) << t.screen();
}

// The receive side never touches what is sent: a scripted console run in
// real time with the tape listening (and its keys typed) records the same
// signal, sample for sample, and shows the same screens as the run without it.
TEST_F(CaptureTest, TheTapeChangesNoTransmittedSample) {
  const auto dir = server_->dir();
  test_support::write_file(dir / "CALLSIGN.TXT", "G4ABC\n");
  const std::string keys = "CQ<Up><Up><Home><F10><snap><Right>E<Ins><Del><F4>T<wait 300><snap>";
  auto env = device_test::environment_with({{"SDL_AUDIODRIVER", "pulseaudio"}});
  for (const std::string& e : server_->environment())
    if (e.rfind("PULSE_", 0) == 0 || e.rfind("XDG_", 0) == 0 || e.rfind("HOME=", 0) == 0) env.push_back(e);
  test_support::write_file(dir / "keys.txt", keys);
  auto run = [&](const std::string& name, bool tape) {
    // In the directory of the call sign file.
    const std::string cmd = "cd " + dir.string() + " && exec " + MTHELL_BIN + " --realtime --keys keys.txt --screen " + name +
                            ".txt --wav " + name + ".wav" + (tape ? std::string(" --rx-device ") + kSource : "");
    const pid_t pid = device_test::spawn({"sh", "-c", cmd}, env, (dir / (name + ".out")).string());
    EXPECT_EQ(wait_exit(pid), 1) << device_test::read_file((dir / (name + ".out.err")).string());
  };
  run("plain", false);
  run("tape", true);
  const std::string plain_wav = test_support::read_file(dir / "plain.wav");
  EXPECT_GT(plain_wav.size(), 50000u);
  EXPECT_TRUE(plain_wav == test_support::read_file(dir / "tape.wav")) << "the recordings differ";
  const auto plain = test_support::parse_screens(test_support::read_file(dir / "plain.txt"));
  const auto tape = test_support::parse_screens(test_support::read_file(dir / "tape.txt"));
  ASSERT_EQ(plain.size(), 3u);
  ASSERT_EQ(tape.size(), plain.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(plain[i].text, tape[i].text) << "screen " << i;
    EXPECT_EQ(plain[i].colours, tape[i].colours) << "screen " << i;
  }
}

// Typed text shows in the transmit area (row 20) and leaves it once sent;
// then the TX mark at the top right goes once the signal has died away.
bool tx_mark_goes(const test_support::TmuxSession& t);
bool transmit_area_empties(const test_support::TmuxSession& t) {
  auto empty = [&] { return t.row(19).find_first_not_of(' ') == std::string::npos; };
  for (int i = 0; i < 40 && empty(); ++i) std::this_thread::sleep_for(50ms);
  for (int i = 0; i < 200 && !empty(); ++i) std::this_thread::sleep_for(50ms);
  return empty() && tx_mark_goes(t);
}

bool tx_mark_goes(const test_support::TmuxSession& t) {
  for (int i = 0; i < 100 && t.row(0).find("TX") != std::string::npos; ++i) std::this_thread::sleep_for(50ms);
  return t.row(0).find("TX") == std::string::npos;
}

// The console in an 80x25 terminal: the bottom row says once that F10 shows
// the tape, and the tape shown in its place carries the TX mark and the
// newest characters still to be sent, so the operator never types blind.
TEST_F(CaptureTest, ConsoleOf25RowsSaysWhereTheTapeIsAndItShowsTheTransmitter) {
  if (!test_support::TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  const auto dir = server_->dir();
  test_support::write_file(dir / "CALLSIGN.TXT", "G4ABC\n");
  std::string env;
  for (const std::string& e : server_->environment())
    if (e.rfind("PULSE_", 0) == 0 || e.rfind("XDG_", 0) == 0 || e.rfind("HOME=", 0) == 0) env += e + " ";
  env += "SDL_AUDIODRIVER=pulseaudio ";
  test_support::TmuxSession t("short");
  t.start("cd " + dir.string() + " && env " + env + MTHELL_BIN + " --no-device --rx-device " + kSource, 80, 25);
  EXPECT_TRUE(t.wait_for("Receive tape: F10 shows it")) << t.screen();
  EXPECT_NE(t.row(24).find("Receive tape: F10 shows it"), std::string::npos) << t.screen();
  // (Words of keys: a space would be a key of its own.)
  t.keys("CQCQCQDEG4ABCG4ABCK");
  t.keys("F10");
  EXPECT_TRUE(t.wait_for("TX > ")) << t.screen();
  const std::string top = t.row(0);
  EXPECT_EQ(top.find(" RX "), 0u) << top;
  EXPECT_NE(top.find("auto"), std::string::npos) << top;
  // The buffer's newest characters, its end last.
  EXPECT_NE(top.find("G4ABCK"), std::string::npos) << top;
  t.keys("F10");
  EXPECT_TRUE(t.wait_for("Hit F2 to send CQ")) << t.screen();
}

// The console in a 100x45 terminal with the tape below: the 80x25 screen is
// cell for cell what the console shows without the tape, the tape runs below
// it, its keys and F10 leave the console alone, and a lost input is said on
// the tape while the console goes on.
TEST_F(CaptureTest, ConsoleKeepsItsScreenWithTheTapeBelow) {
  if (!test_support::TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  const auto dir = server_->dir();
  test_support::write_file(dir / "CALLSIGN.TXT", "G4ABC\n");
  std::string env;
  for (const std::string& e : server_->environment())
    if (e.rfind("PULSE_", 0) == 0 || e.rfind("XDG_", 0) == 0 || e.rfind("HOME=", 0) == 0) env += e + " ";
  env += "SDL_AUDIODRIVER=pulseaudio ";
  auto run = [&](const std::string& name, const std::string& args) {
    auto t = std::make_unique<test_support::TmuxSession>(name);
    t->start("cd " + dir.string() + " && env " + env + MTHELL_BIN + " --no-device " + args, 100, 45);
    return t;
  };
  // The same keys in both; the tape's own keys and F10 only where it is.
  auto drive = [](test_support::TmuxSession& t, bool tape) {
    EXPECT_TRUE(t.wait_for("Hit F2 to send CQ")) << t.screen();
    if (tape) t.keys("Up Up Right Left F10 Home");
    t.keys("F4");
    EXPECT_TRUE(t.wait_for("Current Speed Setting =  2")) << t.screen();
    t.keys("F9 F7");
    EXPECT_TRUE(t.wait_for("Big Text Mode")) << t.screen();
    t.keys("HI");
    EXPECT_TRUE(transmit_area_empties(t)) << t.screen();
  };
  auto plain = run("plain", "");
  drive(*plain, false);
  auto with_tape = run("tape", std::string("--rx-device ") + kSource);
  drive(*with_tape, true);
  const auto a = plain->cells(100, 45);
  const auto b = with_tape->cells(100, 45);
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) EXPECT_EQ(a[r][c], b[r][c]) << "row " << r + 1 << " column " << c + 1;
  // The tape below the status row, tuned by its keys: two tenths of 40 Hz
  // up, then centred on nothing (the card is silent), speed setting 1 again.
  EXPECT_NE(with_tape->row(26).find("RX 901.6-1220.3 Hz  Speed 1 USB Normal"), std::string::npos) << with_tape->screen();
  EXPECT_EQ(plain->screen().find("RX "), std::string::npos);
  EXPECT_NE(with_tape->screen().find("Home centre"), std::string::npos);

  // The input pulled: the tape says so, the console goes on; back again.
  ASSERT_TRUE(unplug_source());
  EXPECT_TRUE(with_tape->wait_for("No audio input", 5)) << with_tape->screen();
  with_tape->keys("A");
  EXPECT_TRUE(with_tape->wait_for("A")) << with_tape->screen();
  ASSERT_TRUE(plug_source());
  for (int i = 0; i < 160 && with_tape->screen().find("No audio input") != std::string::npos; ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(with_tape->screen().find("No audio input"), std::string::npos) << with_tape->screen();
  with_tape->keys("Escape");
  EXPECT_TRUE(with_tape->wait_for("EXIT=1")) << with_tape->screen();
  plain->keys("Escape");
  EXPECT_TRUE(plain->wait_for("EXIT=1")) << plain->screen();
}

// In a 25-row terminal F10 switches to the tape and back; the transmit loop
// goes on meanwhile, and the screen comes back as it was.
TEST_F(CaptureTest, F10SwitchesToTheTapeInA25RowTerminal) {
  if (!test_support::TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  const auto dir = server_->dir();
  test_support::write_file(dir / "CALLSIGN.TXT", "G4ABC\n");
  std::string env;
  for (const std::string& e : server_->environment())
    if (e.rfind("PULSE_", 0) == 0 || e.rfind("XDG_", 0) == 0 || e.rfind("HOME=", 0) == 0) env += e + " ";
  test_support::TmuxSession t("f10");
  t.start("cd " + dir.string() + " && env " + env + "SDL_AUDIODRIVER=pulseaudio " + MTHELL_BIN +
              " --no-device --rx-device " + kSource,
          80, 25);
  ASSERT_TRUE(t.wait_for("Hit F2 to send CQ")) << t.screen();
  EXPECT_EQ(t.screen().find("RX "), std::string::npos);
  auto wait_sent = [&] { EXPECT_TRUE(transmit_area_empties(t)) << t.screen(); };
  t.keys("HI");
  wait_sent();
  const auto before = t.cells(80, 25);
  t.keys("F10");
  ASSERT_TRUE(t.wait_for("RX 893.6-1212.3 Hz")) << t.screen();
  EXPECT_TRUE(t.wait_for("F10 transmit")) << t.screen();
  EXPECT_EQ(t.screen().find("Hit F2"), std::string::npos);
  // Typed while the tape shows: it goes to the transmit buffer and is sent.
  t.keys("E");
  std::this_thread::sleep_for(800ms);
  t.keys("F10");
  ASSERT_TRUE(t.wait_for("Hit F2 to send CQ")) << t.screen();
  for (int i = 0; i < 100 && t.row(19).find_first_not_of(' ') != std::string::npos; ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(tx_mark_goes(t)) << t.screen();
  const auto after = t.cells(80, 25);
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) EXPECT_EQ(before[r][c], after[r][c]) << "row " << r + 1 << " column " << c + 1;
  t.keys("Escape");
  EXPECT_TRUE(t.wait_for("EXIT=1")) << t.screen();
}

}  // namespace
