#include "platform/vgm/vgm_player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "audio/audio_test_util.h"
#include "platform/vgm/vgm_capture.h"
#include "vgm/vgm_test_util.h"

namespace {

using audio_test::Bytes;
using audio_test::PlayedWrite;
using audio_test::ScratchDir;
using audio_test::set_le32;
using audio_test::vgm_file;

uint64_t chip_time(uint64_t vgm_samples) { return static_cast<uint64_t>(std::llround(vgm_samples * 49716.0 / 44100.0)); }

struct Played {
  bool ok = false;
  std::string error;
  std::vector<PlayedWrite> writes;
  uint64_t samples = 0;
};

Played play(const Bytes& file) {
  Played p;
  audio::VgmStream stream;
  if (!audio::parse_vgm_header(file, stream, p.error)) return p;
  // Checking alone and playing must agree.
  uint64_t checked = 0;
  const bool check_ok = audio::play_vgm(stream, nullptr, nullptr, checked, p.error);
  opl2::Chip chip;
  audio_test::PlaybackRecorder rec;
  std::string play_error;
  p.ok = audio::play_vgm(stream, &chip, &rec, p.samples, play_error, &rec);
  EXPECT_EQ(check_ok, p.ok);
  if (p.ok) {
    EXPECT_EQ(checked, p.samples);
    EXPECT_EQ(rec.samples(), p.samples);
  }
  p.writes = rec.writes;
  return p;
}

struct BadCase {
  const char* name;
  Bytes file;
  std::string error;  // the whole message
};

Bytes with(Bytes b, size_t at, uint32_t v) {
  set_le32(b, at, v);
  return b;
}

Bytes truncated(Bytes b, size_t keep) {
  b.resize(keep);
  return b;
}

TEST(VgmPlayer, BadInputGivesOneClearLine) {
  const Bytes ok = vgm_file({0x5A, 0x20, 0x01, 0x66});
  Bytes riff = ok;
  riff[0] = 'R', riff[1] = 'I', riff[2] = 'F', riff[3] = 'F';
  Bytes gzip = {0x1F, 0x8B, 0x08, 0x00};
  const BadCase cases[] = {
      {"empty file", {}, "not a VGM file (no \"Vgm \" mark at the start)"},
      {"other format", riff, "not a VGM file (no \"Vgm \" mark at the start)"},
      {"gzip", gzip, "compressed VGM (.vgz) is not supported: unpack it first (gunzip -S .vgz)"},
      {"header cut short", truncated(ok, 0x30), "truncated: 48 bytes is shorter than a VGM header"},
      {"version too new", with(ok, 0x08, 0x200), "VGM version 2.00 is not supported (1.00 to 1.71 are)"},
      {"version too old", with(ok, 0x08, 0x099), "VGM version 0.99 is not supported (1.00 to 1.71 are)"},
      {"data offset past the end", with(ok, 0x34, 0x1000), "data offset 0x1034 is out of range (header 0x40, data end 0x84)"},
      {"data offset inside the header", with(ok, 0x34, 0x04), "data offset 0x38 is out of range (header 0x40, data end 0x84)"},
      {"file shorter than its header says", truncated(ok, 0x82), "truncated: the header gives 132 bytes, the file has 130"},
      {"write cut short", vgm_file({0x5A, 0x20}), "truncated: command 0x5A at byte 0x80 needs 3 bytes, 2 are left"},
      {"wait cut short", vgm_file({0x62, 0x61, 0x10}), "truncated: command 0x61 at byte 0x81 needs 3 bytes, 2 are left"},
      {"data block cut short", vgm_file({0x67, 0x66, 0x00, 0x10, 0x00, 0x00, 0x00, 1, 2, 3}),
       "truncated: command 0x67 at byte 0x80 needs 23 bytes, 10 are left"},
      {"data block header cut short", vgm_file({0x67, 0x66, 0x00}), "truncated: command 0x67 at byte 0x80 needs 7 bytes, 3 are left"},
      {"data block without its mark", vgm_file({0x67, 0x00, 0x00, 0, 0, 0, 0, 0x66}), "malformed data block at byte 0x80"},
      {"unknown command", vgm_file({0x5A, 0x20, 0x01, 0x20, 0x66}), "unknown command 0x20 at byte 0x83"},
      {"unknown command 0x96", vgm_file({0x96, 0x66}), "unknown command 0x96 at byte 0x80"},
      {"unknown command 0x64", vgm_file({0x64, 0x66}), "unknown command 0x64 at byte 0x80"},
  };
  for (const BadCase& c : cases) {
    const Played p = play(c.file);
    EXPECT_FALSE(p.ok) << c.name;
    EXPECT_EQ(p.error, c.error) << c.name;
  }
}

// Other chips' commands are stepped over by their own lengths. Every operand
// byte is 0x5A, so a length one byte off would turn an operand into a YM3812
// write and show up in the writes.
TEST(VgmPlayer, OtherChipsCommandsAreSkippedByTheirLength) {
  for (const uint32_t version : {0x151u, 0x160u}) {
    Bytes b = vgm_file({0x5A, 0x20, 0x01,
                        0x30, 0x5A,                                // second PSG
                        0x4F, 0x5A, 0x50, 0x5A,                    // PSG stereo, PSG
                        0x52, 0x5A, 0x5A, 0x5B, 0x5A, 0x5A,        // YM2612, YM3526 (not our chip)
                        0xAA, 0x5A, 0x5A,                          // a second YM3812
                        0xA0, 0x5A, 0x5A, 0xB4, 0x5A, 0x5A,
                        0xC0, 0x5A, 0x5A, 0x5A, 0xD2, 0x5A, 0x5A, 0x5A,
                        0xE0, 0x5A, 0x5A, 0x5A, 0x5A, 0xFF, 0x5A, 0x5A, 0x5A, 0x5A,
                        0x67, 0x66, 0x00, 0x06, 0x00, 0x00, 0x80,  // data block (second chip bit set)
                        0x5A, 0x21, 0x02, 0x5A, 0x21, 0x02,
                        0x68, 0x66, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A,
                        0x90, 0x5A, 0x5A, 0x5A, 0x5A, 0x91, 0x5A, 0x5A, 0x5A, 0x5A,
                        0x92, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A,
                        0x93, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A,
                        0x94, 0x5A, 0x95, 0x5A, 0x5A, 0x5A, 0x5A,
                        0x61, 0x00, 0x01,                          // 256 samples
                        0x83, 0x80, 0x7F, 0x70, 0x62, 0x63},       // 3, 0, 16, 1, 735, 882
                       version);
    // 0x40 took one operand before 1.60 and takes two from then on.
    if (version >= 0x160) b.insert(b.end(), {0x40, 0x5A, 0x5A});
    else b.insert(b.end(), {0x40, 0x5A});
    b.insert(b.end(), {0x5A, 0x20, 0x02, 0x66, 0x5A, 0x20, 0x03});  // nothing after the end mark
    set_le32(b, 0x04, static_cast<uint32_t>(b.size() - 4));
    const Played p = play(b);
    ASSERT_TRUE(p.ok) << p.error;
    const uint64_t t = chip_time(256 + 3 + 16 + 1 + 735 + 882);
    EXPECT_EQ(p.writes, (std::vector<PlayedWrite>{{0, 0x20, 0x01}, {t, 0x20, 0x02}})) << std::hex << version;
    EXPECT_EQ(p.samples, t);
  }
}

// Good files that end or start in less usual ways.
TEST(VgmPlayer, StreamLimits) {
  // Without an end mark the data simply ends.
  Played p = play(vgm_file({0x5A, 0x20, 0x01, 0x61, 0x10, 0x00}));
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.samples, chip_time(16));

  // Before 1.50 the commands start at 0x40 whatever lies at 0x34.
  Bytes old(0x40, 0);
  old[0] = 'V', old[1] = 'g', old[2] = 'm', old[3] = ' ';
  set_le32(old, 0x08, 0x110);
  set_le32(old, 0x34, 0x10);  // read as an offset, this would start at 0x44: 0x20 0x07
  old.insert(old.end(), {0x61, 0x01, 0x00, 0x5A, 0x20, 0x07, 0x66});
  set_le32(old, 0x04, static_cast<uint32_t>(old.size() - 4));
  p = play(old);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.writes, (std::vector<PlayedWrite>{{chip_time(1), 0x20, 0x07}}));

  // A tag block after the commands, with no end mark between: the data ends where the tag starts.
  Bytes tagged = vgm_file({0x5A, 0x20, 0x01, 'G', 'd', '3', ' ', 0x00, 0x01, 0x00, 0x00});
  set_le32(tagged, 0x14, 0x83 - 0x14);
  p = play(tagged);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.writes.size(), 1u);

  // A zero EOF offset: the data runs to the end of the file.
  p = play(with(vgm_file({0x5A, 0x20, 0x01, 0x62}), 0x04, 0));
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.samples, chip_time(735));

  // Long waits: 0xFFFF samples at a time, converted from the absolute time.
  Bytes waits = vgm_file({});
  for (int i = 0; i < 100; ++i) waits.insert(waits.end(), {0x61, 0xFF, 0xFF});
  set_le32(waits, 0x04, static_cast<uint32_t>(waits.size() - 4));
  p = play(waits);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.samples, chip_time(100 * 65535));
}

TEST(VgmPlayer, RenderVgmMakesAWavOfTheStreamsLength) {
  ScratchDir dir;
  // Channel 0 keyed on for 2 s at about 1094 Hz (both operators as held sines), then the end.
  Bytes b = vgm_file({0x5A, 0x20, 0x21, 0x5A, 0x40, 0x10, 0x5A, 0x60, 0xF0, 0x5A, 0x80, 0x0F,
                      0x5A, 0x23, 0x21, 0x5A, 0x43, 0x00, 0x5A, 0x63, 0xF0, 0x5A, 0x83, 0x0F,
                      0x5A, 0xC0, 0x01, 0x5A, 0xA0, 0xD1, 0x5A, 0xB0, 0x36});
  for (int i = 0; i < 2; ++i) b.insert(b.end(), {0x61, 0x44, 0xAC});  // 44100
  b.push_back(0x66);
  set_le32(b, 0x04, static_cast<uint32_t>(b.size() - 4));
  audio_test::write_text(dir.file("in.vgm"), std::string(b.begin(), b.end()));

  for (const uint32_t rate : {48000u, 49716u}) {
    const std::string out = dir.file("out" + std::to_string(rate) + ".wav");
    std::string error;
    ASSERT_EQ(audio::render_vgm(dir.file("in.vgm").c_str(), out.c_str(), rate, error), audio::RenderResult::kRendered)
        << error;
    const auto wav = audio_test::read_wav(out);
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.rate_hz, int(rate));
    EXPECT_NEAR(double(wav.samples.size()), 2.0 * rate, 1.0);
    // The writes reached the chip: F-number 721, block 5 sounds at
    // 721 * 49716 / 2^15 Hz.
    const auto t = audio_test::rising_crossings(wav.samples, rate, rate / 2, 3 * rate / 2);
    EXPECT_NEAR(audio_test::measured_hz(t), 721 * 49716.0 / 32768, 0.5);
  }
}

TEST(VgmPlayer, RenderVgmRefusesBeforeMakingOutput) {
  ScratchDir dir;
  audio_test::write_text(dir.file("bad.vgm"), "Vgm nonsense");
  audio_test::write_text(dir.file("ok.vgm"), [] {
    const Bytes b = vgm_file({0x62, 0x66});
    return std::string(b.begin(), b.end());
  }());
  using audio::RenderResult;
  struct Case {
    std::string in, out, error;
    RenderResult result;
  };
  const Case cases[] = {
      {dir.file("none.vgm"), dir.file("a.wav"), "cannot read " + dir.file("none.vgm") + ": No such file or directory",
       RenderResult::kBadInput},
      {dir.file("bad.vgm"), dir.file("b.wav"), dir.file("bad.vgm") + ": truncated: 12 bytes is shorter than a VGM header",
       RenderResult::kBadInput},
      {dir.path().string(), dir.file("c.wav"), "cannot read " + dir.path().string() + ": Is a directory",
       RenderResult::kBadInput},
      {dir.file("ok.vgm"), dir.file("no/d.wav"), "cannot write " + dir.file("no/d.wav") + ": No such file or directory",
       RenderResult::kCannotCreate},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(audio::render_vgm(c.in.c_str(), c.out.c_str(), 48000, error), c.result) << c.in;
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(std::filesystem::exists(c.out)) << c.out;
  }
}

// A sink that stops taking audio part way (a full disk) ends the playback
// there: render-vgm does not go on rendering hours of a long capture for
// nobody. The writes after the failure are not played either.
TEST(VgmPlayer, PlaybackStopsWhenItsSinkIsGone) {
  // An hour of waits with a register write between every minute.
  Bytes b = vgm_file({});
  for (int minute = 0; minute < 60; ++minute) {
    b.insert(b.end(), {0x5A, 0xA0, static_cast<uint8_t>(minute)});
    for (int i = 0; i < 41; ++i) b.insert(b.end(), {0x61, 0xFF, 0xFF});  // 41 * 65535 samples: about a minute
  }
  b.push_back(0x66);
  set_le32(b, 0x04, static_cast<uint32_t>(b.size() - 4));
  audio::VgmStream stream;
  std::string error;
  ASSERT_TRUE(audio::parse_vgm_header(b, stream, error)) << error;

  for (const uint64_t gone_at : {uint64_t{1}, uint64_t{49716}, uint64_t{5 * 60 * 49716}}) {
    opl2::Chip chip;
    audio_test::PlaybackRecorder rec;
    uint64_t samples = 0;
    ASSERT_TRUE(audio::play_vgm(stream, &chip, &rec, samples, error, &rec, [&] { return rec.samples() >= gone_at; }));
    // It stops within the block that reached the failure.
    EXPECT_GE(rec.samples(), gone_at);
    EXPECT_LT(rec.samples(), gone_at + 1024) << "rendered on after the sink was gone";
    EXPECT_EQ(samples, rec.samples());
    ASSERT_FALSE(rec.writes.empty());
    EXPECT_LE(rec.writes.back().chip_sample, gone_at + 1024);
  }
}

}  // namespace
