#pragma once
// Reads the chunk layout of a 16-bit mono WAV or RF64 file, as a strict reader
// would, and says where it does not describe the file exactly: a recording
// cut off at any moment must still pass.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

struct WavLayout {
  std::string problem;  // empty when the header describes the file exactly
  bool rf64 = false;
  uint64_t file_size = 0;
  uint64_t data_offset = 0;
  uint64_t data_size = 0;
  uint64_t frames = 0;  // from the ds64 or fact chunk; data_size / 2 without one
  uint64_t format_tag = 0;  // 1 for PCM, 0xFFFE for WAVE_FORMAT_EXTENSIBLE
  std::string first_chunk;  // the chunk right after the WAVE form ("JUNK", "ds64", "fmt ")
};

inline uint64_t le(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

// Only the first 64 KiB are read: enough for any header, and a sparse file
// of many GiB costs nothing.
inline WavLayout wav_layout(const std::filesystem::path& path) {
  WavLayout w;
  std::error_code ec;
  w.file_size = std::filesystem::file_size(path, ec);
  if (ec) {
    w.problem = "cannot read the file";
    return w;
  }
  std::vector<uint8_t> b(std::min<uint64_t>(w.file_size, 65536));
  std::FILE* f = std::fopen(path.c_str(), "rb");
  const bool read = f && std::fread(b.data(), 1, b.size(), f) == b.size();
  if (f) std::fclose(f);
  if (!read) {
    w.problem = "cannot read the file";
    return w;
  }
  auto fail = [&](const std::string& why) {
    w.problem = why;
    return w;
  };
  if (b.size() < 12) return fail("shorter than a RIFF header");
  const std::string id(b.begin(), b.begin() + 4);
  if (id != "RIFF" && id != "RF64") return fail("begins with '" + id + "'");
  if (std::string(b.begin() + 8, b.begin() + 12) != "WAVE") return fail("no WAVE form");
  w.rf64 = id == "RF64";
  uint64_t riff_size = le(b, 4, 4), ds64_data = 0, ds64_frames = 0, fact_frames = 0;
  bool have_fmt = false, have_fact = false, have_ds64 = false;
  size_t p = 12;
  for (;;) {
    if (p + 8 > b.size()) return fail("no data chunk");
    const std::string chunk(b.begin() + p, b.begin() + p + 4);
    uint64_t size = le(b, p + 4, 4);
    if (p == 12) w.first_chunk = chunk;
    if (chunk == "ds64") {
      if (!w.rf64 || p != 12 || size < 24 || p + 8 + 24 > b.size()) return fail("a misplaced ds64 chunk");
      riff_size = le(b, p + 8, 8);
      ds64_data = le(b, p + 16, 8);
      ds64_frames = le(b, p + 24, 8);
      have_ds64 = true;
    } else if (chunk == "fmt ") {
      if (p + 8 + 16 > b.size()) return fail("a short fmt chunk");
      const uint64_t tag = le(b, p + 8, 2);
      if (tag != 1 && tag != 0xFFFE) return fail("format tag " + std::to_string(tag));
      w.format_tag = tag;
      if (le(b, p + 10, 2) != 1 || le(b, p + 22, 2) != 16) return fail("not 16-bit mono");
      have_fmt = true;
    } else if (chunk == "fact") {
      if (p + 12 > b.size()) return fail("a short fact chunk");
      fact_frames = le(b, p + 8, 4);
      have_fact = true;
    } else if (chunk == "data") {
      if (!have_fmt) return fail("data before fmt");
      w.data_offset = p + 8;
      w.data_size = size == 0xFFFFFFFF && have_ds64 ? ds64_data : size;
      break;
    }
    p += 8 + size + (size & 1);
  }
  if (w.rf64 && (!have_ds64 || le(b, 4, 4) != 0xFFFFFFFF)) return fail("RF64 without its ds64 lengths");
  if (riff_size + 8 != w.file_size)
    return fail("RIFF size " + std::to_string(riff_size) + " for a file of " + std::to_string(w.file_size));
  if (w.data_offset + w.data_size != w.file_size)
    return fail("data size " + std::to_string(w.data_size) + " at " + std::to_string(w.data_offset) +
                " for a file of " + std::to_string(w.file_size));
  w.frames = have_ds64 ? ds64_frames : have_fact ? fact_frames : w.data_size / 2;
  if (w.frames != w.data_size / 2) return fail("frame count " + std::to_string(w.frames) + " for the data");
  return w;
}

}  // namespace test_support
