// Recordings as received audio: whatever the file's format, rate and channel
// count, the reader gives the average of its channels at the asked rate (or
// at the file's own, sample for sample), from a path, a named FIFO, a pipe's
// /dev/fd path or standard input; a live stream is read as it comes; an input
// it cannot use, or one sampled too slowly for the tones, is one clear line.
#include "platform/audio/audio_file_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <numbers>
#include <thread>

#include "audio_test_util.h"
#include "support/goertzel.h"

namespace {

using audio::AudioFileReader;
using audio_test::ScratchDir;

constexpr uint32_t kRate = 8000;
// Tones up to this are read in these tests: files from 2816 Hz on carry them.
constexpr double kTopToneHz = 1280;

AudioFileReader::Request at_rate(uint32_t rate_hz) {
  AudioFileReader::Request r;
  r.rate_hz = rate_hz;
  r.highest_tone_hz = kTopToneHz;
  return r;
}

struct FileKind {
  const char* name;
  int format;
  int rate_hz;
  int channels;
};

// A second of 1000 Hz on the first channel (1500 Hz on every other), at half scale.
void write_file(const std::string& path, const FileKind& k, double seconds = 1.0) {
  SF_INFO info{};
  info.samplerate = k.rate_hz;
  info.channels = k.channels;
  info.format = k.format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  // A fatal assertion needs a function returning void, and it ends only this helper, not the test
  // that called it.
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  const size_t n = static_cast<size_t>(seconds * k.rate_hz);
  std::vector<float> frames(n * static_cast<size_t>(k.channels));
  // Frames are interleaved: sample i of channel c sits at i * channels + c, so in a stereo file
  // the 1500 Hz tone takes the odd places.
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < k.channels; ++c)
      frames[i * k.channels + c] =
          0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * (c == 0 ? 1000.0 : 1500.0) * i / k.rate_hz));
  sf_writef_float(f, frames.data(), static_cast<sf_count_t>(n));
  // Closing completes the file on disk, which must happen before a reader opens the same path.
  sf_close(f);
}

// Interleaved 16-bit frames written as they are.
void write_shorts(const std::string& path, int format, int rate_hz, int channels, const std::vector<int16_t>& frames) {
  SF_INFO info{};
  info.samplerate = rate_hz;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  sf_writef_short(f, frames.data(), static_cast<sf_count_t>(frames.size() / static_cast<size_t>(channels)));
  sf_close(f);
}

std::vector<int16_t> read_all(AudioFileReader& r) {
  std::vector<int16_t> out;
  // 333 does not divide the stream evenly: 8000 samples make 24 full blocks and one of 8, so a
  // short last read is covered too.
  int16_t block[333];
  while (size_t n = r.read(block, std::size(block))) out.insert(out.end(), block, block + n);
  return out;
}

std::vector<int16_t> read_path(const std::string& path, const AudioFileReader::Request& request, std::string* error = nullptr) {
  AudioFileReader r;
  std::string why;
  if (!r.open(path, request, why)) {
    if (error) *error = why;
    ADD_FAILURE() << why;
    return {};
  }
  auto s = read_all(r);
  EXPECT_TRUE(r.ended());
  EXPECT_EQ(r.error(), "") << path;
  return s;
}

std::vector<int16_t> pseudo_random(size_t n, uint32_t seed) {
  std::vector<int16_t> v(n);
  for (auto& x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<int16_t>(seed >> 16);
  }
  return v;
}

TEST(AudioFileReader, TheChannelsAveragedAtTheAskedRateWhateverTheFile) {
  const FileKind kinds[] = {
      {"16-bit WAV at 48 kHz", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1},
      {"8-bit WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 22050, 1},
      {"float WAV", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1},
      {"stereo WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2},
      {"24-bit FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 96000, 1},
      {"8 kHz WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1},
      {"192 kHz WAV, four channels", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 192000, 4},
      {"stereo Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2},
  };
  ScratchDir dir;
  for (const FileKind& k : kinds) {
    const std::string path = dir.file("in.audio");
    write_file(path, k);
    AudioFileReader r;
    std::string error;
    ASSERT_TRUE(r.open(path, at_rate(kRate), error)) << k.name << ": " << error;
    EXPECT_EQ(r.file_rate_hz(), static_cast<uint32_t>(k.rate_hz)) << k.name;
    EXPECT_EQ(r.rate_hz(), kRate) << k.name;
    const auto s = read_all(r);
    EXPECT_TRUE(r.ended());
    EXPECT_NEAR(static_cast<double>(s.size()), kRate, 2) << k.name;
    // Half scale on the first channel and on the others, shared out among them all.
    const std::span<const int16_t> middle(s.data() + 2000, 4000);
    const double ch = k.channels;
    EXPECT_NEAR(test_support::tone_amplitude(middle, 1000, kRate), 16384 / ch, 16384 * 0.03) << k.name;
    EXPECT_NEAR(test_support::tone_amplitude(middle, 1500, kRate), 16384 * (ch - 1) / ch, 16384 * 0.03) << k.name;
  }
}

// At the file's own rate the samples are the file's, and a frame of several
// channels is their mean rounded to the nearest step.
TEST(AudioFileReader, AtItsOwnRateSampleForSample) {
  ScratchDir dir;
  const auto mono = pseudo_random(20011, 7);
  write_shorts(dir.file("mono.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 11025, 1, mono);
  EXPECT_EQ(read_path(dir.file("mono.wav"), at_rate(0)), mono);

  const auto stereo = pseudo_random(2 * 9001, 11);
  write_shorts(dir.file("stereo.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, stereo);
  std::vector<int16_t> mean(stereo.size() / 2);
  for (size_t i = 0; i < mean.size(); ++i) mean[i] = static_cast<int16_t>(std::lround((stereo[2 * i] + stereo[2 * i + 1]) / 2.0));
  AudioFileReader r;
  std::string error;
  ASSERT_TRUE(r.open(dir.file("stereo.flac"), at_rate(0), error)) << error;
  EXPECT_EQ(r.rate_hz(), 44100u);
  EXPECT_EQ(r.channels(), 2);
  EXPECT_EQ(read_all(r), mean);

  // Headerless 16-bit little-endian mono, at the rate it is said to have.
  write_shorts(dir.file("rx.raw"), SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, 8000, 1, mono);
  AudioFileReader::Request raw = at_rate(0);
  raw.raw_rate_hz = 12000;
  ASSERT_TRUE(r.open(dir.file("rx.raw"), raw, error)) << error;
  EXPECT_EQ(r.rate_hz(), 12000u);
  EXPECT_EQ(read_all(r), mono);
}

// How an input reaches the reader when it is not a file on disk.
enum class Way { kFifo, kDevFd, kStandardInput };

const char* way_name(Way w) {
  return w == Way::kFifo ? "a named FIFO" : w == Way::kDevFd ? "a pipe's /dev/fd path" : "standard input";
}

// Opens the bytes of `file` through a pipe the given way and runs `read` on
// the path to open, while a thread writes them.
void through_pipe(const ScratchDir& dir, const std::string& file, Way way, const std::function<void(const std::string&)>& read) {
  const std::string bytes = audio_test::read_text(file);
  // A reader that refuses the input stops reading it: the writer then learns
  // so from write() instead of being ended by SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2] = {-1, -1};
  std::string path;
  if (way == Way::kFifo) {
    path = dir.file("in.fifo");
    ::unlink(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
  } else {
    ASSERT_EQ(::pipe(fds), 0);
    path = way == Way::kDevFd ? "/dev/fd/" + std::to_string(fds[0]) : "-";
  }
  int saved_stdin = -1;
  if (way == Way::kStandardInput) {
    saved_stdin = ::dup(STDIN_FILENO);
    ::dup2(fds[0], STDIN_FILENO);
  }
  std::thread writer([&] {
    const int out = way == Way::kFifo ? ::open(path.c_str(), O_WRONLY) : fds[1];
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::write(out, bytes.data() + at, std::min<size_t>(4096, bytes.size() - at));
      if (n <= 0) break;  // the reader gave up
      at += static_cast<size_t>(n);
    }
    ::close(out);
  });
  read(path);
  if (fds[0] >= 0) ::close(fds[0]);
  writer.join();
  if (saved_stdin >= 0) {
    ::dup2(saved_stdin, STDIN_FILENO);
    ::close(saved_stdin);
  }
}

// Every format libsndfile writes (FLAC, CAF and VOC included, which its own
// pipe mode cannot read) comes through a pipe as it comes from the file.
TEST(AudioFileReader, ThroughAPipeAsFromTheFile) {
  const FileKind kinds[] = {
      {"16-bit WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1},
      {"float WAV, stereo", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2},
      {"FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1},
      {"Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 22050, 1},
      {"Ogg Opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 1},
      {"AIFF", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 32000, 1},
      {"AU", SF_FORMAT_AU | SF_FORMAT_PCM_16, 8000, 1},
      {"CAF", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 44100, 1},
      {"RF64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 48000, 1},
      {"W64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 48000, 1},
      {"VOC", SF_FORMAT_VOC | SF_FORMAT_PCM_16, 11025, 1},
      {"MP3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 1},
  };
  ScratchDir dir;
  for (const FileKind& k : kinds) {
    const std::string file = dir.file("in.audio");
    // Long enough that a header parser's step past the sound finds it not yet there.
    write_file(file, k, 3.0);
    const auto from_file = read_path(file, at_rate(kRate));
    ASSERT_GT(from_file.size(), 2u * kRate) << k.name;
    for (const Way way : {Way::kFifo, Way::kDevFd, Way::kStandardInput}) {
      through_pipe(dir, file, way, [&](const std::string& path) {
        AudioFileReader r;
        std::string error;
        ASSERT_TRUE(r.open(path, at_rate(kRate), error)) << k.name << " through " << way_name(way) << ": " << error;
        EXPECT_EQ(r.file_rate_hz(), static_cast<uint32_t>(k.rate_hz)) << k.name;
        EXPECT_EQ(read_all(r), from_file) << k.name << " through " << way_name(way);
        EXPECT_EQ(r.error(), "") << k.name;
        if (way == Way::kStandardInput) {
          EXPECT_EQ(r.name(), "standard input");
        }
      });
    }
  }
}

// A live stream: a WAV whose header gives its full length (as arecord -d
// writes it) is read as its first second arrives, the rest still to come.
TEST(AudioFileReader, ALiveStreamIsReadAsItComes) {
  ScratchDir dir;
  const std::string file = dir.file("long.wav");
  write_file(file, {"", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1}, 20.0);
  const std::string bytes = audio_test::read_text(file);
  const size_t first_second = 44 + 2 * 8000;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::mutex m;
  std::condition_variable cv;
  bool first_read = false, gave_up = false;
  std::thread writer([&] {
    (void)!::write(fds[1], bytes.data(), first_second);
    std::unique_lock<std::mutex> lock(m);
    // Only a reader that waits for the whole stream keeps this waiting; it
    // then gets the rest after all, and the test fails rather than hangs.
    gave_up = !cv.wait_for(lock, std::chrono::seconds(60), [&] { return first_read; });
    lock.unlock();
    for (size_t at = first_second; at < bytes.size();) {
      const ssize_t n = ::write(fds[1], bytes.data() + at, bytes.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ::close(fds[1]);
  });
  AudioFileReader r;
  std::string error;
  ASSERT_TRUE(r.open("/dev/fd/" + std::to_string(fds[0]), at_rate(0), error)) << error;
  std::vector<int16_t> half(4000);
  EXPECT_EQ(r.read(half.data(), half.size()), half.size());
  {
    const std::lock_guard<std::mutex> lock(m);
    first_read = true;
  }
  cv.notify_one();
  const auto rest = read_all(r);
  writer.join();
  ::close(fds[0]);
  EXPECT_FALSE(gave_up) << "the reader waited for the whole stream before its first samples";
  EXPECT_EQ(half.size() + rest.size(), 20u * 8000);
  EXPECT_NEAR(test_support::tone_amplitude(std::span<const int16_t>(half).subspan(1000, 2000), 1000, 8000), 16384, 500);
}

TEST(AudioFileReader, AnInputItCannotUseIsOneLine) {
  ScratchDir dir;
  audio_test::write_text(dir.file("text.wav"), "This is not a sound file at all, only some words.\n");
  audio_test::write_text(dir.file("empty.wav"), "");
  write_file(dir.file("slow.wav"), {"", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2000, 1});
  struct Case {
    const char* name;
    const char* says;
  };
  const Case cases[] = {
      {"text.wav", "not a sound file libsndfile reads"},
      {"empty.wav", "the file is empty"},
      {"slow.wav", "sampled at 2000 Hz, too low for tones up to 1280 Hz (2816 Hz at least)"},
      {"missing.wav", std::strerror(ENOENT)},
      {"", std::strerror(EISDIR)},  // the directory itself
  };
  for (const Case& c : cases) {
    AudioFileReader r;
    std::string error;
    EXPECT_FALSE(r.open(dir.file(c.name), at_rate(kRate), error)) << c.name;
    EXPECT_EQ(error.rfind("cannot read " + dir.file(c.name) + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// Through a pipe: an empty stream, text, and the two formats that need the
// file itself (HTK, told only by its length; SDS, read to the file's end).
TEST(AudioFileReader, WhatAPipeCannotCarryIsNamed) {
  ScratchDir dir;
  audio_test::write_text(dir.file("empty"), "");
  audio_test::write_text(dir.file("text"), "no sound in here, only words\n");
  write_file(dir.file("htk"), {"", SF_FORMAT_HTK | SF_FORMAT_PCM_16, 16000, 1});
  write_file(dir.file("sds"), {"", SF_FORMAT_SDS | SF_FORMAT_PCM_16, 16000, 1});
  struct Case {
    const char* name;
    const char* says;
  };
  const Case cases[] = {
      {"empty", "the stream is empty"},
      {"text", "not a sound file libsndfile reads from a pipe"},
      {"htk", "not a sound file libsndfile reads from a pipe"},
      {"sds", "an SDS file is read to its end only from a file, not from a pipe"},
  };
  for (const Case& c : cases) {
    // From the file itself, HTK and SDS read.
    if (std::string(c.name) == "htk" || std::string(c.name) == "sds") {
      EXPECT_FALSE(read_path(dir.file(c.name), at_rate(kRate)).empty()) << c.name;
    }
    through_pipe(dir, dir.file(c.name), Way::kDevFd, [&](const std::string& path) {
      AudioFileReader r;
      std::string error;
      EXPECT_FALSE(r.open(path, at_rate(kRate), error)) << c.name;
      EXPECT_EQ(error.rfind("cannot read " + path + ": " + c.says, 0), 0u) << error;
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    });
  }
}

// One rule for the lowest rate: 2.2 times the highest tone, and a file at
// exactly that rate is read.
TEST(AudioFileReader, TheLowestRateCarriesTheHighestTone) {
  struct Case {
    double tone_hz;
    uint32_t lowest_hz;
  };
  const Case cases[] = {{1280, 2816}, {2420, 5324}, {1000.5, 2202}};
  ScratchDir dir;
  for (const Case& c : cases) {
    EXPECT_EQ(AudioFileReader::lowest_rate_hz(c.tone_hz), c.lowest_hz) << c.tone_hz;
    AudioFileReader::Request request = at_rate(kRate);
    request.highest_tone_hz = c.tone_hz;
    for (const uint32_t rate : {c.lowest_hz - 1, c.lowest_hz}) {
      write_file(dir.file("f.wav"), {"", SF_FORMAT_WAV | SF_FORMAT_PCM_16, static_cast<int>(rate), 1}, 0.1);
      AudioFileReader r;
      std::string error;
      EXPECT_EQ(r.open(dir.file("f.wav"), request, error), rate == c.lowest_hz) << rate << " Hz: " << error;
    }
  }
}

TEST(AudioFileReader, OneSampleIsAShortStream) {
  ScratchDir dir;
  write_file(dir.file("one.wav"), {"", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1}, 1.0 / 44100);
  AudioFileReader r;
  std::string error;
  ASSERT_TRUE(r.open(dir.file("one.wav"), at_rate(kRate), error)) << error;
  EXPECT_EQ(r.frames(), 1);
  EXPECT_LE(read_all(r).size(), 2u);
  EXPECT_TRUE(r.ended());
}

}  // namespace
