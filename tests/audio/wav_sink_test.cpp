#include "platform/audio/wav_sink.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "audio_test_util.h"
#include "platform/opl2/chip_rate.h"
#include "support/killed_recorder.h"
#include "support/wav_layout.h"

namespace {

using audio::WavSink;
using audio_test::read_wav;
using audio_test::ScratchDir;
using audio_test::sine;

using test_support::wav_layout;

// The descriptor this process holds open on `path`, -1 when none.
int fd_of(const std::string& path) {
  const auto want = std::filesystem::canonical(path);
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path(), ec) == want && !ec) return std::stoi(e.path().filename().string());
  }
  return -1;
}

// Writes `in` in the clock's blocks of 497 samples.
void write_blocks(WavSink& sink, const std::vector<int16_t>& in) {
  for (size_t at = 0; at < in.size(); at += 497)
    sink.write(std::span<const int16_t>(in.data() + at, std::min<size_t>(497, in.size() - at)));
}

TEST(WavSink, NativeRateIsBitExact) {
  ScratchDir dir;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> any(-32768, 32767);
  std::vector<int16_t> in(123457);
  for (int16_t& s : in) s = static_cast<int16_t>(any(rng));

  WavSink sink(opl2::kSampleRateHz);
  std::string error;
  ASSERT_TRUE(sink.open(dir.file("n.wav").c_str(), error)) << error;
  write_blocks(sink, in);
  sink.finish();
  EXPECT_FALSE(sink.failed()) << sink.error();

  const auto wav = read_wav(dir.file("n.wav"));
  ASSERT_TRUE(wav.ok);
  EXPECT_EQ(wav.rate_hz, 49716);
  EXPECT_EQ(wav.channels, 1);
  EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(wav.samples, in);
}

// At 48 kHz (the default) and at another rate asked for: the file is as long
// as the audio that went in, tail included, and the tone keeps its pitch.
TEST(WavSink, ResampledFileKeepsLengthAndPitch) {
  for (const uint32_t rate : {audio::kDefaultWavRateHz, 44100u}) {
    ScratchDir dir;
    WavSink sink(rate);
    std::string error;
    ASSERT_TRUE(sink.open(dir.file("r.wav").c_str(), error)) << error;
    const size_t n = 3 * opl2::kSampleRateHz + 211;
    write_blocks(sink, sine(1100, 4085, n, opl2::kSampleRateHz));
    sink.finish();

    const auto wav = read_wav(dir.file("r.wav"));
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.rate_hz, int(rate));
    EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_NEAR(double(wav.samples.size()), double(n) * rate / opl2::kSampleRateHz, 1.0);
    EXPECT_EQ(sink.frames_written(), wav.samples.size());
    const auto t = audio_test::rising_crossings(wav.samples, rate, rate / 2, 5 * rate / 2);
    EXPECT_NEAR(audio_test::measured_hz(t), 1100.0, 0.01);
    // The last 10 ms still carry the tone: the converter's tail was drained.
    EXPECT_GT(audio_test::rms(wav.samples, wav.samples.size() - rate / 100, wav.samples.size()), 2500.0);
  }
}

// A recording killed with SIGKILL leaves a file that opens and holds the
// audio up to shortly before the kill.
TEST(WavSink, KilledRecordingLeavesPlayableFile) {
  ScratchDir dir;
  const std::string path = dir.file("k.wav");
  // A few seconds of audio in the file, then the kill.
  ASSERT_TRUE(test_support::kill_recorder_mid_write(path, 500000, [&] {
    WavSink sink;
    std::string error;
    if (!sink.open(path.c_str(), error)) return;
    for (uint64_t at = 0;; at += 497) {
      const auto block = sine(1000, 8000, 497, opl2::kSampleRateHz, at);
      sink.write(block);
      if (at % (497 * 20) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }));

  const auto wav = read_wav(path);
  ASSERT_TRUE(wav.ok) << "the file does not open after the kill";
  EXPECT_EQ(wav.rate_hz, 48000);
  EXPECT_GE(wav.samples.size(), 200000u);
  // The header counts no more than the file holds, and little less.
  const auto size = std::filesystem::file_size(path);
  EXPECT_LE(WavSink::kHeaderBytes + 2 * wav.samples.size(), size);
  EXPECT_GE(WavSink::kHeaderBytes + 2 * wav.samples.size() + 2 * 4096 * 2, size);
  EXPECT_NEAR(audio_test::rms(wav.samples, 48000, wav.samples.size()), 8000 / std::sqrt(2.0), 20.0);
}

// Whenever the recording is cut off (killed, the machine down), the file on
// the disk is a WAV whose header counts exactly what it holds: from the
// moment it is opened, before the first block of about 85 ms has gone out,
// through every block after.
TEST(WavSink, FileIsAValidWavFromItsFirstByteOn) {
  ScratchDir dir;
  const std::string path = dir.file("m.wav");
  WavSink sink;
  std::string error;
  ASSERT_TRUE(sink.open(path.c_str(), error)) << error;
  auto check = [&](const std::string& when) {
    const auto layout = wav_layout(path);
    EXPECT_EQ(layout.problem, "") << when;
    EXPECT_FALSE(layout.rf64) << when;
    EXPECT_EQ(layout.format_tag, 1u) << when;
    EXPECT_EQ(layout.first_chunk, "JUNK") << when;
    EXPECT_EQ(layout.frames, sink.frames_written()) << when;
    const auto wav = read_wav(path);
    EXPECT_TRUE(wav.ok) << when;
    EXPECT_EQ(wav.samples.size(), sink.frames_written()) << when;
  };
  check("just opened");
  EXPECT_EQ(sink.frames_written(), 0u);
  for (uint64_t at = 0; at < 2 * opl2::kSampleRateHz; at += 497) {
    sink.write(sine(1000, 8000, 497, opl2::kSampleRateHz, at));
    check("after " + std::to_string(at + 497) + " samples in");
  }
  EXPECT_GT(sink.frames_written(), 0u);
  sink.finish();
  check("finished");

  // The same for a recorder that is killed before its first block, once its
  // open has returned.
  const std::string killed = dir.file("k.wav");
  int opened[2];
  ASSERT_EQ(pipe(opened), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    WavSink early;
    if (!early.open(killed.c_str(), error)) _exit(2);
    early.write(sine(1000, 8000, 497, opl2::kSampleRateHz));
    (void)!write(opened[1], "o", 1);
    for (;;) pause();
  }
  char c;
  ASSERT_EQ(read(opened[0], &c, 1), 1);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(opened[0]);
  close(opened[1]);
  const auto layout = wav_layout(killed);
  EXPECT_EQ(layout.problem, "");
  EXPECT_EQ(layout.frames, 0u);
  EXPECT_TRUE(read_wav(killed).ok);
}

// Past 4 GiB a WAV's 32-bit lengths would wrap: the file turns RF64 and its
// 64-bit lengths stay right, before, across and after the boundary. The 4 GiB
// are a hole in a sparse file (silence when read), so only a few blocks are
// written, at the chip's rate, where each write of 4096 samples is one block.
TEST(WavSink, PastFourGibTheFileTurnsRf64WithItsLengthsRight) {
  ScratchDir dir;
  const std::string path = dir.file("big.wav");
  WavSink sink(opl2::kSampleRateHz);
  std::string error;
  ASSERT_TRUE(sink.open(path.c_str(), error)) << error;
  auto block = [](int n) {
    std::vector<int16_t> b(4096);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<int16_t>(n * 1000 + static_cast<int>(i % 500));
    return b;
  };
  sink.write(block(1));
  const int fd = fd_of(path);
  ASSERT_GE(fd, 0);
  constexpr off_t kFourGib = off_t{1} << 32;
  const off_t from = kFourGib - 3 * 8192;
  ASSERT_EQ(lseek(fd, from, SEEK_SET), from);
  constexpr int kBlocks = 6;
  for (int n = 0; n < kBlocks; ++n) {
    sink.write(block(n + 2));
    const auto layout = wav_layout(path);
    EXPECT_EQ(layout.problem, "") << "block " << n;
    EXPECT_EQ(layout.rf64, layout.file_size >= 0xFFFFFFFFu) << "block " << n << " size " << layout.file_size;
    // The reserved JUNK chunk is where the ds64 lengths go.
    EXPECT_EQ(layout.first_chunk, layout.rf64 ? "ds64" : "JUNK") << "block " << n;
    EXPECT_EQ(layout.format_tag, 1u) << "block " << n;
  }
  sink.finish();
  EXPECT_FALSE(sink.failed()) << sink.error();

  const auto layout = wav_layout(path);
  ASSERT_EQ(layout.problem, "");
  EXPECT_TRUE(layout.rf64);
  EXPECT_EQ(layout.file_size, static_cast<uint64_t>(from) + kBlocks * 8192);
  EXPECT_EQ(layout.frames, (layout.file_size - layout.data_offset) / 2);
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.format, SF_FORMAT_RF64 | SF_FORMAT_PCM_16);
  EXPECT_EQ(static_cast<uint64_t>(info.frames), layout.frames);
  ASSERT_EQ(sf_seek(f, info.frames - kBlocks * 4096, SEEK_SET), info.frames - kBlocks * 4096);
  for (int n = 0; n < kBlocks; ++n) {
    std::vector<int16_t> got(4096);
    ASSERT_EQ(sf_read_short(f, got.data(), 4096), 4096);
    EXPECT_EQ(got, block(n + 2)) << "block " << n;
  }
  sf_close(f);
}

// A recording is a plain PCM WAV that the simplest readers take: Python's
// wave module refuses anything but format tag 1. It reads back the very
// samples that went in.
TEST(WavSink, PythonsWaveModuleReadsARecording) {
  if (std::system("python3 -c 'import wave' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  ScratchDir dir;
  std::vector<int16_t> in = sine(700, 12000, 20000, opl2::kSampleRateHz);
  for (size_t i = 0; i < in.size(); i += 3) in[i] = static_cast<int16_t>(-in[i]);
  WavSink sink(opl2::kSampleRateHz);
  std::string error;
  ASSERT_TRUE(sink.open(dir.file("p.wav").c_str(), error)) << error;
  write_blocks(sink, in);
  sink.finish();
  ASSERT_FALSE(sink.failed()) << sink.error();

  const std::string script =
      "import sys, wave\n"
      "w = wave.open(sys.argv[1])\n"
      "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())\n"
      "open(sys.argv[2], 'wb').write(w.readframes(w.getnframes()))\n";
  std::ofstream(dir.file("read.py")) << script;
  const std::string command = "python3 " + dir.file("read.py") + " " + dir.file("p.wav") + " " + dir.file("p.raw") + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  EXPECT_EQ(pclose(p), 0) << out;
  EXPECT_EQ(out, "1 2 49716 " + std::to_string(in.size()) + "\n");
  std::ifstream raw(dir.file("p.raw"), std::ios::binary);
  std::vector<int16_t> got(in.size() + 1);
  raw.read(reinterpret_cast<char*>(got.data()), static_cast<std::streamsize>(2 * got.size()));
  got.resize(static_cast<size_t>(raw.gcount()) / 2);
  EXPECT_EQ(got, in);
}

TEST(WavSink, OpenRefusesWithOneClearLine) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.path() / "ro");
  chmod((dir.path() / "ro").c_str(), 0555);
  struct Case {
    std::string path;
    uint32_t rate_hz;
    std::string message;
  };
  std::vector<Case> cases = {
      {dir.file("missing/x.wav"), 48000, "cannot write " + dir.file("missing/x.wav") + ": No such file or directory"},
      {dir.path().string(), 48000, "cannot write " + dir.path().string() + ": Is a directory"},
      {dir.file("x.wav"), 100, "cannot write " + dir.file("x.wav") + ": sample rate 100 Hz is outside 1000 to 384000 Hz"},
      {"/dev/full", 48000, "cannot write /dev/full: No space left on device"},
  };
  // The header is rewritten as the file grows: a pipe cannot take it.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const std::string pipe_path = "/dev/fd/" + std::to_string(pipe_fds[1]);
  cases.push_back({pipe_path, 48000, "cannot write " + pipe_path + ": a recording needs a file it can seek in, not a pipe"});
  // Permissions do not hold back the superuser.
  if (geteuid() != 0)
    cases.push_back({dir.file("ro/x.wav"), 48000, "cannot write " + dir.file("ro/x.wav") + ": Permission denied"});
  for (const Case& c : cases) {
    WavSink sink(c.rate_hz);
    std::string error;
    EXPECT_FALSE(sink.open(c.path.c_str(), error)) << c.path;
    EXPECT_EQ(error, c.message);
    // A sink that did not open takes samples and finishes quietly.
    sink.write(sine(1000, 1000, 497, opl2::kSampleRateHz));
    sink.finish();
  }
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

// The disk fills up mid-recording (here: a file size limit). The sink stops
// writing, says why once, and the file keeps a valid header for what it holds.
TEST(WavSink, WriteFailureIsKeptAndTheFileStaysValid) {
  for (const uint32_t rate : {48000u, opl2::kSampleRateHz}) {
    ScratchDir dir;
    const std::string path = dir.file("full.wav");
    constexpr rlim_t kLimitBytes = 100000;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{kLimitBytes, kLimitBytes};
      setrlimit(RLIMIT_FSIZE, &limit);
      WavSink sink(rate);
      std::string error;
      if (!sink.open(path.c_str(), error)) _exit(2);
      for (uint64_t at = 0; at < 5 * opl2::kSampleRateHz; at += 497) sink.write(sine(1000, 8000, 497, opl2::kSampleRateHz, at));
      if (!sink.failed()) _exit(3);
      const std::string first = sink.error();
      sink.write(sine(1000, 8000, 497, opl2::kSampleRateHz));
      sink.finish();
      if (sink.error() != first) _exit(4);
      if (first != "cannot write " + path + ": File too large") _exit(5);
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the recorder crashed";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2 open failed, 3 no failure seen, 4 message changed, 5 wrong message";

    const auto wav = read_wav(path);
    ASSERT_TRUE(wav.ok);
    EXPECT_GT(wav.samples.size(), 40000u);
    EXPECT_LE(WavSink::kHeaderBytes + 2 * wav.samples.size(), std::filesystem::file_size(path));
    EXPECT_EQ(wav_layout(path).problem, "");
  }
}

}  // namespace
