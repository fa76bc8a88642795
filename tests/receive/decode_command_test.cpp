// `mthell decode` as a user runs it: our own `send --wav` read back, from a
// file, from standard input, as raw samples; and recordings it cannot use.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "piped_input.h"
#include "support/cw_audio.h"
#include "support/radio_path.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;
using test_support::run_mthell;

size_t count_lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

// Standard input from a file instead of nothing.
std::function<void()> stdin_from(const fs::path& p) {
  return [p] { std::freopen(p.c_str(), "r", stdin); };
}

// Writes mono samples with libsndfile in the given format; a float or double
// file holds them scaled to full scale 1.0, as every other program writes it.
void write_sound(const fs::path& p, const std::vector<int16_t>& samples, int rate_hz, int format) {
  SF_INFO info{};
  info.samplerate = rate_hz;
  info.channels = 1;
  info.format = format;
  SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  sf_command(f, SFC_SET_SCALE_INT_FLOAT_WRITE, nullptr, SF_TRUE);
  sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(f);
}

class DecodeCommand : public ::testing::Test {
 protected:
  void SetUp() override { dir = test_support::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name()); }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// What `send` writes, `decode` reads back: the text on stdout as one line,
// and with --stats a line per glyph on stderr naming the setting.
TEST_F(DecodeCommand, ReadsWhatSendWrote) {
  const std::string text = "CQ DE DL1ABC";
  const auto sent = run_mthell(dir, {"send", "--wav", "cq.wav", "--rate", "44100", "--speed", "2", "--lsb", text});
  ASSERT_EQ(sent.status, 0) << sent.err;
  const auto r = run_mthell(dir, {"decode", "--stats", "cq.wav"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, text + "\n");
  EXPECT_EQ(count_lines(r.err), 10u) << r.err;  // the glyphs, not the spaces
  EXPECT_NE(r.err.find("speed 2 LSB"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("'D'"), std::string::npos) << r.err;
  // The setting given instead of found; and from standard input.
  const fs::path wav = dir / "cq.wav";
  EXPECT_EQ(run_mthell(dir, {"decode", "--speed", "2", "--lsb", "-"}, nullptr, stdin_from(wav)).out, text + "\n");
}

// A sender whose grid starts at another tone base is read with the same base.
TEST_F(DecodeCommand, FollowsTheSendersToneBase) {
  const auto sent = run_mthell(dir, {"send", "--wav", "high.wav", "--tone-base", "1500", "--speed", "3", "73"});
  ASSERT_EQ(sent.status, 0) << sent.err;
  EXPECT_EQ(run_mthell(dir, {"decode", "--tone-base", "1500", "high.wav"}).out, "73\n");
  EXPECT_NE(run_mthell(dir, {"decode", "high.wav"}).out, "73\n");
}

// Headerless 16-bit samples at a given rate, as arecord -t raw writes them.
TEST_F(DecodeCommand, ReadsRawSamples) {
  test_support::RadioPath path;
  path.rate_hz = 8000;
  const auto audio = test_support::through_radio(test_support::render_send("TEST", 3, false, false), path);
  write_sound(dir / "rx.raw", audio, 8000, SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE);
  EXPECT_EQ(run_mthell(dir, {"decode", "--raw", "8000", "rx.raw"}).out, "TEST\n");
  const fs::path raw = dir / "rx.raw";
  EXPECT_EQ(run_mthell(dir, {"decode", "--raw", "8000", "--speed", "3", "-"}, nullptr, stdin_from(raw)).out, "TEST\n");
}

// Recordings of every kind: a sound file in another format or at another
// rate decodes; what is not usable is said in one line, never a crash.
TEST_F(DecodeCommand, AnyRecordingDecodesOrIsRefusedInOneLine) {
  test_support::RadioPath path;
  path.rate_hz = 48000;
  const auto audio = test_support::through_radio(test_support::render_send("OK", 2, false, false), path);
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    bool decodes;
  };
  const std::vector<Case> cases = {
      {"8-bit.wav", [&](const fs::path& p) { write_sound(p, audio, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_U8); }, true},
      {"float.wav", [&](const fs::path& p) { write_sound(p, audio, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT); }, true},
      {"double.wav", [&](const fs::path& p) { write_sound(p, audio, 48000, SF_FORMAT_WAV | SF_FORMAT_DOUBLE); }, true},
      {"rx.flac", [&](const fs::path& p) { write_sound(p, audio, 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16); }, true},
      {"8k.wav",
       [&](const fs::path& p) { write_sound(p, test_support::detail::resample(audio, 48000, 8000), 8000, SF_FORMAT_WAV | SF_FORMAT_PCM_16); },
       true},
      {"192k.wav",
       [&](const fs::path& p) { write_sound(p, test_support::detail::resample(audio, 48000, 192000), 192000, SF_FORMAT_WAV | SF_FORMAT_PCM_16); },
       true},
      {"one-sample.wav", [&](const fs::path& p) { write_sound(p, {1234}, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16); }, false},
      {"1k.wav",
       [&](const fs::path& p) { write_sound(p, std::vector<int16_t>(1000, 0), 1000, SF_FORMAT_WAV | SF_FORMAT_PCM_16); },
       false},
      {"empty.wav", [&](const fs::path& p) { test_support::write_file(p, ""); }, false},
      {"text.wav", [&](const fs::path& p) { test_support::write_file(p, "this is not a sound file\n"); }, false},
      {"missing.wav", [](const fs::path&) {}, false},
  };
  for (const Case& c : cases) {
    c.make(dir / c.name);
    const auto r = run_mthell(dir, {"decode", c.name});
    EXPECT_LT(r.status, 128) << c.name << " crashed: " << r.err;
    if (c.decodes) {
      EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
      EXPECT_EQ(r.out, "OK\n") << c.name;
    } else if (r.status != 0) {
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(count_lines(r.err), 1u) << c.name << ": " << r.err;
      EXPECT_EQ(r.err.rfind("mthell: ", 0), 0u) << c.name << ": " << r.err;
      EXPECT_NE(r.err.find(c.name), std::string::npos) << c.name << ": " << r.err;
    } else {
      EXPECT_EQ(r.out, "") << c.name;  // read to its end, nothing in it
    }
  }
}

// A recording through a named FIFO, a process substitution or a pipe on
// standard input decodes as the file itself does, FLAC and Ogg included.
TEST_F(DecodeCommand, ReadsAStreamAsItReadsTheFile) {
  test_support::RadioPath path;
  path.rate_hz = 44100;
  path.snr_db = 20;
  const auto audio = test_support::through_radio(test_support::render_send("DE G4ABC", 2, false, false), path);
  struct Kind {
    const char* file;
    int format;
  };
  const Kind kinds[] = {
      {"rx.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"rx.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"rx.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
  };
  for (const Kind& k : kinds) {
    write_sound(dir / k.file, audio, 44100, k.format);
    const auto from_file = run_mthell(dir, {"decode", "--stats", k.file});
    ASSERT_EQ(from_file.status, 0) << k.file << ": " << from_file.err;
    EXPECT_EQ(from_file.out, "DE G4ABC\n") << k.file;
    for (const auto how : {receive_test::Feed::kFifo, receive_test::Feed::kProcessSubstitution, receive_test::Feed::kStandardInput}) {
      const auto p = receive_test::piped(dir / k.file, how, dir);
      const auto r = run_mthell(dir, {"decode", "--stats", p.arg}, nullptr, p.in_child);
      EXPECT_EQ(r.status, 0) << k.file << " through " << receive_test::feed_name(how) << ": " << r.err;
      EXPECT_EQ(r.out, from_file.out) << k.file << " through " << receive_test::feed_name(how);
      EXPECT_EQ(r.err, from_file.err) << k.file << " through " << receive_test::feed_name(how);
    }
  }
}

TEST_F(DecodeCommand, UsageErrorsAreOneLine) {
  const std::vector<std::vector<std::string>> cases = {
      {"decode"},
      {"decode", "--speed", "5", "x.wav"},
      {"decode", "--speed", "2", "--auto", "x.wav"},
      {"decode", "--lsb", "x.wav"},
      {"decode", "--offset-range", "1000", "x.wav"},
      {"decode", "--raw", "12", "x.wav"},
      {"decode", "--tone-base", "100", "x.wav"},
      {"decode", "--speed"},
      {"decode", "--loud", "x.wav"},
      {"decode", "a.wav", "b.wav"},
  };
  for (const auto& args : cases) {
    const auto r = run_mthell(dir, args);
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_EQ(count_lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("mthell decode --help"), std::string::npos) << r.err;
  }
  const auto help = run_mthell(dir, {"decode", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: mthell decode"), std::string::npos);
}

}  // namespace

namespace {

// A reply off the grid by more than the offset range: no text, and on
// standard error where it was heard and the option that reaches it; that
// option then reads it. Far off, past any range, the tone base that puts the
// grid on it.
TEST_F(DecodeCommand, SaysWhereASignalOutsideTheRangeWasHeard) {
  const struct {
    double offset_hz;
    const char* heard;  // on stderr
    std::vector<std::string> reach;
  } cases[] = {
      {120.0, "120 Hz above the grid", {"--offset-range", "130"}},
      {-150.0, "150 Hz below the grid", {"--offset-range", "160"}},
      {250.0, "250 Hz above the grid", {"--offset-range", "260"}},
  };
  for (const auto& k : cases) {
    test_support::RadioPath path;
    path.offset_hz = k.offset_hz;
    path.rate_hz = 8000;
    const auto audio = test_support::through_radio(test_support::render_send("CQ CQ DE DL1ABC", 1, false, false), path);
    write_sound(dir / "off.wav", audio, 8000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const auto r = run_mthell(dir, {"decode", "off.wav"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "") << k.offset_hz;
    EXPECT_NE(r.err.find(k.heard), std::string::npos) << k.offset_hz << ": " << r.err;
    EXPECT_NE(r.err.find(k.reach[0] + " " + k.reach[1]), std::string::npos) << r.err;
    std::vector<std::string> args = {"decode", "off.wav"};
    args.insert(args.end(), k.reach.begin(), k.reach.end());
    const auto reached = run_mthell(dir, args);
    EXPECT_EQ(reached.out, "CQ CQ DE DL1ABC\n") << k.offset_hz << reached.err;
    EXPECT_EQ(reached.err, "") << k.offset_hz;
  }
}

// Our identification after an over: the over as a line, the identification
// as a line of its own that starts with the CW mark.
TEST_F(DecodeCommand, MarksTheIdentificationAsCw) {
  test_support::OverAndId o;
  o.text = "CQ DE G4ABC K";
  test_support::RadioPath path;
  path.rate_hz = 8000;
  path.snr_db = 15.0;
  write_sound(dir / "id.wav", test_support::through_radio(test_support::render_over_and_id(o), path), 8000,
              SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const auto r = run_mthell(dir, {"decode", "--stats", "id.wav"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "CQ DE G4ABC K\n[CW] DE G4ABC\n");
  EXPECT_NE(r.err.find("'G'  CW 1"), std::string::npos) << r.err;
}

}  // namespace
