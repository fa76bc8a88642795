// A signal from outside at any moment: the run ends with 128 + the signal's
// number, and the recordings it leaves are complete and valid.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/program_process.h"
#include "support/run_program.h"
#include "support/vgm_reader.h"

namespace {

struct Moment {
  const char* name;
  const char* callsign_file;  // nullptr: none, so the prompt comes
  const char* keys;
  int signo;
};

void PrintTo(const Moment& m, std::ostream* os) { *os << m.name; }

// Waits until the recording at the chip's rate holds `ms` of audio: program
// time, however long the start took (on an emulated machine, a good part of a
// second). Gives up after a minute.
void wait_for_audio(const std::filesystem::path& wav, int ms) {
  const uintmax_t bytes = 44 + uintmax_t{49716} * 2 * static_cast<uintmax_t>(ms) / 1000;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::error_code ec;
  while (std::chrono::steady_clock::now() < deadline) {
    const uintmax_t size = std::filesystem::file_size(wav, ec);
    if (!ec && size >= bytes) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Starts the program paced in real time and sends the signal once it has
// recorded a while.
int run_and_signal(const std::filesystem::path& dir, const Moment& m, int after_ms) {
  test_support::write_file(dir / "keys.txt", m.keys);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(120);
    std::freopen("/dev/null", "r", stdin);
    std::freopen("stderr.txt", "w", stderr);
    ::execl(MTHELL_BIN, MTHELL_BIN, "--keys", "keys.txt", "--realtime", "--wav", "out.wav", "--rate",
            "49716", "--capture", "cap.vgm", static_cast<char*>(nullptr));
    ::_exit(121);
  }
  wait_for_audio(dir / "out.wav", after_ms);
  ::kill(pid, m.signo);
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Frames of a WAV file as libsndfile reads it, or -1 when it cannot.
long wav_frames(const std::filesystem::path& p) {
  SF_INFO info{};
  SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
  if (!f) return -1;
  sf_close(f);
  return static_cast<long>(info.frames);
}

class SignalDuring : public ::testing::TestWithParam<Moment> {};

TEST_P(SignalDuring, EndsCleanlyWithCompleteRecordings) {
  const Moment& m = GetParam();
  const auto dir = test_support::scratch_dir(std::string("signal-") + m.name);
  if (m.callsign_file) test_support::write_file(dir / "CALLSIGN.TXT", m.callsign_file);
  const int status = run_and_signal(dir, m, 400);
  EXPECT_EQ(status, 128 + m.signo) << test_support::read_file(dir / "stderr.txt");
  // Everything up to the signal is in the file: about 400 ms, at the chip's rate.
  const long frames = wav_frames(dir / "out.wav");
  EXPECT_GT(frames, 49716 * 2 / 10) << m.name;
  EXPECT_LT(frames, 49716 * 3) << m.name;
  // The capture is finished: its header counts every byte, and it ends with
  // the end mark.
  const std::string vgm = test_support::read_file(dir / "cap.vgm");
  ASSERT_GE(vgm.size(), 0x80u);
  EXPECT_EQ(vgm.compare(0, 4, "Vgm "), 0);
  EXPECT_EQ(test_support::le32(vgm, 4) + 4, vgm.size());
  EXPECT_EQ(static_cast<uint8_t>(vgm.back()), 0x66);
  const uint64_t vgm_samples = test_support::le32(vgm, 0x18);
  EXPECT_NEAR(vgm_samples / 44100.0, frames / 49716.0, 0.002) << m.name;
}

INSTANTIATE_TEST_SUITE_P(
    Moments, SignalDuring,
    ::testing::Values(
        // m at speed setting 4 in Big Text Mode: 9.6 s of one character.
        Moment{"term_in_a_character", "G4ABC\n", "<F4><F4><F4><F7>m", SIGTERM},
        Moment{"hup_in_the_identification", "G4ABC\n", "<F3>", SIGHUP},
        Moment{"int_in_the_tune_up", "G4ABC\n", "<F5><wait 9000><Esc>", SIGINT},
        Moment{"term_at_the_prompt", nullptr, "<wait 9000>K1AB<Enter>", SIGTERM}),
    [](const ::testing::TestParamInfo<Moment>& row) { return row.param.name; });

TEST(KilledRun, LeavesAPlayableWav) {
  const auto dir = test_support::scratch_dir("kill9");
  test_support::write_file(dir / "CALLSIGN.TXT", "G4ABC\n");
  run_and_signal(dir, Moment{"kill", "G4ABC\n", "<F5><wait 9000><Esc>", SIGKILL}, 500);
  const long frames = wav_frames(dir / "out.wav");
  // The header is kept up to date while recording: at most the last block
  // (about 85 ms) is missing.
  EXPECT_GT(frames, 49716 * 3 / 10);
}

// The one stop watcher on the clock acts on an ending signal within a tick
// (10 ms of audio) in every mode, here in the middle of a character of 9.6 s
// (m at speed setting 4 in Big Text Mode). Recorded at 192 kHz, the file
// grows in blocks of 21 ms and the converter holds back some 10 to 20 ms:
// what the file gains after the signal is a tick and those, where waiting
// for the end of the character would be seconds.
constexpr long kFineRateHz = 192000;
constexpr double kTickAndBlockMs = 60.0;

double ms_of(long frames) { return frames * 1000.0 / kFineRateHz; }

TEST(StopWatcher, ScriptedConsoleActsWithinATick) {
  const auto dir = test_support::scratch_dir("watch-script");
  test_support::write_file(dir / "CALLSIGN.TXT", "G4ABC\n");
  test_support::write_file(dir / "keys.txt", "<F4><F4><F4><F7>m");
  const pid_t pid = test_support::start_program(
      {dir, {"--keys", "keys.txt", "--realtime", "--wav", "out.wav", "--rate", std::to_string(kFineRateHz)}});
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const long at = test_support::stop_signal_and_go_on(pid, dir / "out.wav", SIGTERM);
  EXPECT_EQ(test_support::wait_end(pid), test_support::exited_with(128 + SIGTERM));
  ASSERT_GT(at, 0);
  EXPECT_LT(ms_of(test_support::wav_frames(dir / "out.wav") - at), kTickAndBlockMs);
}

TEST(StopWatcher, SendToFilesActsWithinATick) {
  const auto dir = test_support::scratch_dir("watch-files");
  // 96 s of signal, rendered as fast as the CPU allows.
  const pid_t pid = test_support::start_program(
      {dir,
       {"send", "--speed", "4", "--big", "--wav", "out.wav", "--rate", std::to_string(kFineRateHz), "--png",
        "out.png", "MMMMMMMMMM"}});
  ASSERT_TRUE(test_support::wait_for_text(dir / "out.wav", "data", 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long at = test_support::stop_signal_and_go_on(pid, dir / "out.wav", SIGTERM);
  EXPECT_EQ(test_support::wait_end(pid), test_support::exited_with(128 + SIGTERM));
  ASSERT_GT(at, 0) << "the run was over before the signal";
  EXPECT_LT(ms_of(test_support::wav_frames(dir / "out.wav") - at), kTickAndBlockMs);
}

// One that whoever started the program had blocked, and that came already.
TEST(StopWatcher, SignalWaitingAtTheStartIsActedOnAtTheFirstTick) {
  const auto dir = test_support::scratch_dir("watch-pending");
  test_support::ProgramStart s{dir, {"send", "--wav", "out.wav", "--rate", std::to_string(kFineRateHz), "M"}};
  s.pending_signal = SIGINT;
  const pid_t pid = test_support::start_program(s);
  EXPECT_EQ(test_support::wait_end(pid), test_support::exited_with(128 + SIGINT));
  EXPECT_LT(ms_of(test_support::wav_frames(dir / "out.wav")), kTickAndBlockMs);
}

// A message to a stderr whose reader has gone is a failed write, not the
// end: the run goes on, its recording whole.
TEST(ClosedStderr, RunGoesOnWithItsRecordingWhole) {
  const auto dir = test_support::scratch_dir("stderr-unread");
  const auto whole = test_support::scratch_dir("stderr-read");
  // Without a chip answering, send says so on stderr.
  const std::vector<std::string> args = {"send", "--no-chip", "--wav", "out.wav", "TEST"};
  test_support::ProgramStart s{dir, args};
  s.stderr_unread = true;
  EXPECT_EQ(test_support::wait_end(test_support::start_program(s)), test_support::exited_with(0));
  const auto r = test_support::run_mthell(whole, args);
  ASSERT_NE(r.err.find("FM not detected"), std::string::npos) << r.err;
  EXPECT_EQ(test_support::read_file(dir / "out.wav"), test_support::read_file(whole / "out.wav"));
  EXPECT_GT(test_support::read_file(dir / "out.wav").size(), 44u);
}

}  // namespace
