#include "platform/audio/waterfall_sink.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/audio/fft.h"
#include "platform/audio/waterfall_colours.h"
#include "platform/opl2/chip_rate.h"

namespace audio {

namespace {

// The chip's output rate is 49 716 Hz where its frequency formula assumes
// 50 000 Hz: every tone sounds this much lower than requested.
constexpr double kChipPitch = 49716.0 / 50000.0;

// Window length in units of 1 / spacing (the spacing's own resolution). A Hann
// window of 1.75 puts a tone 18 dB down one row away (two lit rows with a dark
// one between stay apart) and a stroke one column away 18 dB down when the
// column time is 1 / spacing, as it is in Normal Text Mode at every speed
// setting; 2 puts the next row on the window's first null, used where the
// columns are long enough (Big Text Mode).
constexpr double kShortestWindowSpacings = 1.75;
constexpr double kLongestWindowSpacings = 2.0;
// Band above the highest and below the lowest row: the blur of a Hann window
// reaches one spacing either side of a tone.
constexpr double kMarginSpacings = 1.5;

constexpr uint8_t kSilence = 255;  // storage step for anything at or below -127.5 dBFS
// A picture whose loudest pixel is quieter than this keeps it as its top, so
// silence or noise is not stretched to full brightness.
constexpr double kLowestTopDb = -80;

void colour_of(double t, uint8_t* rgb) {
  const Rgb c = waterfall_colour(t);
  rgb[0] = c.r;
  rgb[1] = c.g;
  rgb[2] = c.b;
}

// A name for the picture while it is written: hidden, in the folder of its
// final name, so the rename at the end stays on one file system.
std::string part_name(const std::string& target, int attempt) {
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  return folder + "." + base + ".part" + std::to_string(::getpid()) + (attempt ? "-" + std::to_string(attempt) : "");
}

// Creates a file of its own beside `target` (never one that exists), with the
// mode a new file gets; -1 when the folder takes none.
int create_part(const std::string& target, std::string& part) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    part = part_name(target, attempt);
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

size_t next_pow2(size_t n) {
  size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

}  // namespace

WaterfallSink::WaterfallSink(const WaterfallConfig& config) : config_(config) {}

WaterfallSink::~WaterfallSink() {
  finish();
  release();
}

bool WaterfallSink::open(const char* path, std::string& error) {
  path_ = path;
  const WaterfallConfig& c = config_;
  if (opened_ || fft_) {
    error = "cannot write " + path_ + ": a picture is already open";
    return false;
  }
  const double bottom_hz = c.lowest_hz * kChipPitch - kMarginSpacings * c.spacing_hz;
  const double top_hz = c.highest_hz * kChipPitch + kMarginSpacings * c.spacing_hz;
  if (!(c.spacing_hz > 0) || !(bottom_hz > 0) || !(c.highest_hz >= c.lowest_hz) ||
      !(top_hz < c.rate_hz / 2.0) || !(c.column_ms >= 25 && c.column_ms <= 600)) {
    char text[160];
    std::snprintf(text, sizeof text, ": no waterfall for the grid %g to %g Hz, spacing %g Hz, column %g ms",
                  c.lowest_hz, c.highest_hz, c.spacing_hz, c.column_ms);
    error = "cannot paint " + path_ + text;
    return false;
  }
  // A picture is written whole at the end. Into a file (or a name not yet
  // taken) it goes under a name of its own beside it and takes the final name
  // once complete, so a full disk or a size limit leaves the picture whole or
  // absent, never cut; a link is followed to the file it names. Anything else
  // (a device, a pipe) is written as it stands.
  target_.clear();
  std::string target = path_;
  struct stat st {};
  if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(path, nullptr)) {
      target = real;
      std::free(real);
    }
  }
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    error = "cannot write " + path_ + ": " + std::strerror(EISDIR);
    return false;
  }
  if (!exists || S_ISREG(st.st_mode)) {
    // The folder must take the picture now, not only at the end.
    std::string part;
    const int fd = create_part(target, part);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(part.c_str());
      target_ = target;
    }
  }
  if (target_.empty()) {
    file_ = std::fopen(path, "wb");
    if (!file_) {
      error = "cannot write " + path_ + ": " + std::strerror(errno);
      return false;
    }
  }
  opened_ = true;

  const double rate = c.rate_hz;
  const double column_s = c.column_ms / 1000.0;
  const double window_s = std::clamp(column_s, kShortestWindowSpacings / c.spacing_hz, kLongestWindowSpacings / c.spacing_hz);
  window_len_ = static_cast<size_t>(std::lround(window_s * rate));
  // Four times zero padding: the bins lie a quarter of the resolution apart,
  // so reading a row between two bins loses nothing visible.
  fft_size_ = next_pow2(4 * window_len_);
  hop_samples_ = column_s * rate / kPixelsPerColumn;

  const std::vector<double> hann = hann_centred(window_len_);
  window_.resize(window_len_);
  double window_sum = 0;
  for (size_t i = 0; i < window_len_; ++i) {
    window_[i] = static_cast<float>(hann[i]);
    window_sum += window_[i];
  }
  // A full-scale sine gives a peak of amplitude * sum(window) / 2.
  const double full = 32768.0 * window_sum / 2;
  power_ref_ = static_cast<float>(full * full);
  ring_.assign(window_len_, 0.0f);

  bottom_hz_ = bottom_hz;
  top_hz_ = top_hz;
  pixel_hz_ = c.spacing_hz / kPixelsPerSpacing;
  height_ = static_cast<int>(std::lround((top_hz_ - bottom_hz_) / pixel_hz_)) + 1;
  row_bin_.resize(height_);
  row_frac_.resize(height_);
  for (int y = 0; y < height_; ++y) {
    const double bin = frequency_at_row(y) * fft_size_ / rate;
    row_bin_[y] = static_cast<size_t>(bin);
    row_frac_[y] = static_cast<float>(bin - std::floor(bin));
  }

  fft_ = std::make_unique<RealFft>(fft_size_);
  if (!fft_->ok()) {
    error = "cannot paint " + path_ + ": no FFT of " + std::to_string(fft_size_) + " points";
    release();
    return false;
  }

  pixels_.clear();
  pixels_.reserve(static_cast<size_t>(kMaxWidth) * height_);
  pending_.assign(height_, kSilence);
  width_ = 0;
  pending_count_ = 0;
  fold_ = 1;
  ring_pos_ = 0;
  pushed_ = 0;
  audio_samples_ = 0;
  next_column_ = 0;
  next_column_end_ = static_cast<uint64_t>(0.5 * hop_samples_ + window_len_ / 2.0);
  error_.clear();
  return true;
}

double WaterfallSink::frequency_at_row(int y) const {
  return config_.flip ? bottom_hz_ + y * pixel_hz_ : top_hz_ - y * pixel_hz_;
}

double WaterfallSink::seconds_per_pixel() const { return hop_samples_ * fold_ / config_.rate_hz; }

void WaterfallSink::write(std::span<const int16_t> samples) {
  if (!fft_) return;
  for (const int16_t s : samples) push(s);
  audio_samples_ += samples.size();
}

void WaterfallSink::push(float sample) {
  ring_[ring_pos_] = sample;
  if (++ring_pos_ == window_len_) ring_pos_ = 0;
  ++pushed_;
  // The spectrum of pixel column k is centred on the middle of its time span.
  while (pushed_ == next_column_end_) {
    take_column();
    ++next_column_;
    next_column_end_ = static_cast<uint64_t>((next_column_ + 0.5) * hop_samples_ + window_len_ / 2.0);
  }
}

void WaterfallSink::take_column() {
  // Oldest sample first: the ring's write position is the oldest.
  const size_t first = window_len_ - ring_pos_;
  float* in = fft_->input();
  for (size_t i = 0; i < first; ++i) in[i] = ring_[ring_pos_ + i] * window_[i];
  for (size_t i = first; i < window_len_; ++i) in[i] = ring_[i - first] * window_[i];
  fft_->run();
  const std::complex<float>* out = fft_->output();
  const size_t last_bin = fft_size_ / 2;
  for (int y = 0; y < height_; ++y) {
    const size_t b = std::min(row_bin_[y], last_bin - 1);
    const float p0 = out[b].real() * out[b].real() + out[b].imag() * out[b].imag();
    const float p1 = out[b + 1].real() * out[b + 1].real() + out[b + 1].imag() * out[b + 1].imag();
    const float p = p0 + row_frac_[y] * (p1 - p0);
    const float db = p > 0 ? 10.0f * std::log10(p / power_ref_) : -1000.0f;
    const long q = std::lround(-2.0f * db);
    const uint8_t level = static_cast<uint8_t>(std::clamp<long>(q, 0, kSilence));
    pending_[y] = std::min(pending_[y], level);
  }
  if (++pending_count_ == fold_) store_column(false);
}

void WaterfallSink::store_column(bool last) {
  if (width_ == static_cast<size_t>(kMaxWidth)) {
    // Full: fold pairs of pixel columns into one, keeping the louder level.
    const size_t h = static_cast<size_t>(height_);
    for (size_t x = 0; x < width_ / 2; ++x)
      for (size_t y = 0; y < h; ++y)
        pixels_[x * h + y] = std::min(pixels_[2 * x * h + y], pixels_[(2 * x + 1) * h + y]);
    width_ /= 2;
    pixels_.resize(width_ * h);
    fold_ *= 2;
    // The pending column holds half of what a column now spans: keep filling it.
    if (pending_count_ < fold_ && !last) return;
  }
  pixels_.insert(pixels_.end(), pending_.begin(), pending_.end());
  ++width_;
  std::fill(pending_.begin(), pending_.end(), kSilence);
  pending_count_ = 0;
}

void WaterfallSink::finish() {
  if (!opened_) return;
  opened_ = false;
  if (fft_) {
    // Pad with silence until every pixel column that holds audio is taken.
    const uint64_t columns = static_cast<uint64_t>(std::ceil(audio_samples_ / hop_samples_));
    while (next_column_ < columns) push(0.0f);
    if (pending_count_ > 0) store_column(true);
  }
  std::string part;
  if (!target_.empty()) {
    const int fd = create_part(target_, part);
    file_ = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!file_) {
      error_ = "cannot write " + path_ + ": " + std::strerror(errno);
      if (fd >= 0) ::close(fd);
      if (!part.empty()) ::unlink(part.c_str());
      release();
      return;
    }
  }
  auto fail_with_errno = [&] {
    if (error_.empty()) error_ = "cannot write " + path_ + ": " + std::strerror(errno ? errno : EIO);
  };
  errno = 0;
  if (!write_png()) fail_with_errno();
  // On the disk before it takes the name: a crash after the rename finds
  // the whole picture there.
  if (error_.empty() && !part.empty() && (std::fflush(file_) != 0 || ::fsync(::fileno(file_)) != 0)) fail_with_errno();
  errno = 0;
  if (std::fclose(file_) != 0) fail_with_errno();
  file_ = nullptr;
  if (!part.empty()) {
    errno = 0;
    if (error_.empty() && ::rename(part.c_str(), target_.c_str()) != 0) fail_with_errno();
    if (!error_.empty()) ::unlink(part.c_str());
  }
  release();
}

void WaterfallSink::discard() {
  opened_ = false;
  release();
}

bool WaterfallSink::write_png() {
  const size_t w = std::max<size_t>(width_, 1);
  const size_t h = static_cast<size_t>(std::max(height_, 1));
  double top_db = kLowestTopDb;
  for (const uint8_t q : pixels_) top_db = std::max(top_db, -q / 2.0);
  std::vector<uint8_t> rgb(w * h * 3, 0);
  for (size_t x = 0; x < width_; ++x) {
    for (size_t y = 0; y < h; ++y) {
      const uint8_t q = pixels_[x * h + y];
      const double t = q == kSilence ? 0.0 : (-q / 2.0 - (top_db - kRangeDb)) / kRangeDb;
      colour_of(t, &rgb[(y * w + x) * 3]);
    }
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGB;
  errno = 0;
  const bool ok = png_image_write_to_stdio(&image, file_, 0, rgb.data(), 0, nullptr) != 0;
  // libpng says only "Write Error" when the file takes no more; the system's
  // reason says why ("No space left on device", "File too large").
  const int cause = errno;
  if (!ok) error_ = "cannot write " + path_ + ": " + (cause ? std::strerror(cause) : image.message);
  png_image_free(&image);
  return ok;
}

void WaterfallSink::release() {
  fft_.reset();
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

}  // namespace audio
