#pragma once
// Small helpers for the audio tests: a scratch directory, synthetic signals,
// reading WAV files back, and timing a sine by its zero crossings.
#include <sndfile.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

namespace audio_test {

class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "audio_test_XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// n samples of a sine at rate_hz, starting at sample index `from` (so blocks join up).
inline std::vector<int16_t> sine(double freq_hz, double amplitude, size_t n, double rate_hz, uint64_t from = 0) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * freq_hz * (from + i) / rate_hz)));
  return s;
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_text(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

struct Wav {
  bool ok = false;
  int rate_hz = 0, channels = 0, format = 0;
  std::vector<int16_t> samples;
};

inline Wav read_wav(const std::string& path) {
  Wav w;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return w;
  w.ok = true;
  w.rate_hz = info.samplerate;
  w.channels = info.channels;
  w.format = info.format;
  w.samples.resize(static_cast<size_t>(info.frames) * info.channels);
  w.samples.resize(static_cast<size_t>(sf_read_short(f, w.samples.data(), static_cast<sf_count_t>(w.samples.size()))));
  sf_close(f);
  return w;
}

// Times (in seconds) of the upward zero crossings of x between samples
// `from` and `to`, interpolated between samples.
inline std::vector<double> rising_crossings(const std::vector<int16_t>& x, double rate_hz, size_t from, size_t to) {
  std::vector<double> t;
  for (size_t i = std::max<size_t>(from, 1); i < std::min(to, x.size()); ++i)
    if (x[i - 1] < 0 && x[i] >= 0) t.push_back((i - 1 + double(-x[i - 1]) / (x[i] - x[i - 1])) / rate_hz);
  return t;
}

// Frequency from the first and last rising crossing.
inline double measured_hz(const std::vector<double>& crossings) {
  if (crossings.size() < 2) return 0;
  return (crossings.size() - 1) / (crossings.back() - crossings.front());
}

inline double rms(const std::vector<int16_t>& x, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
  return std::sqrt(sum / double(to - from));
}

}  // namespace audio_test
