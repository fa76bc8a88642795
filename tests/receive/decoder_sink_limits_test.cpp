// The decoder under the tape within its bounds: a reading that falls behind
// the air starts again on fresh audio, one that holds too much starts again,
// the line keeps its newest text, and a failure inside the reading stops the
// reading alone, said once on the tape's top line. The reading here is a
// stand-in that keeps what it is given and fails or blocks where told.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "receive/tape/decoder_sink.h"
#include "receive/tape/tape.h"

namespace {

using receive::DecoderSink;
using receive::kTapeRateHz;

// What the stand-ins are told and what they were given, shared with the test.
struct Stage {
  enum class Fault { kNone, kMaking, kPush, kEvents, kFinish };
  std::mutex m;
  std::condition_variable changed;
  Fault fault = Fault::kNone;
  bool bad_alloc = true;      // else a runtime_error
  int fault_at_push = 1;      // the push (from 1) that fails
  bool hold = false;          // a push waits while this is set
  bool in_push = false;
  bool forgets = true;        // held_samples() counts only the last push
  std::string emit = "";      // characters each push reads
  std::vector<std::vector<int16_t>> given;  // per reading made, all it was given
};

class StandIn final : public receive::LineReader {
 public:
  StandIn(Stage& stage, size_t index) : stage_(stage), index_(index) {}
  void push(std::span<const int16_t> samples) override {
    std::unique_lock lock(stage_.m);
    stage_.in_push = true;
    stage_.changed.notify_all();
    stage_.changed.wait(lock, [this] { return !stage_.hold; });
    stage_.in_push = false;
    ++pushes_;
    if (stage_.fault == Stage::Fault::kPush && pushes_ == stage_.fault_at_push) fail();
    auto& got = stage_.given[index_];
    got.insert(got.end(), samples.begin(), samples.end());
    held_ = stage_.forgets ? samples.size() : got.size();
    for (const char c : stage_.emit) {
      receive::DecodeEvent e;
      e.ch.c = c;
      events_.push_back(e);
    }
  }
  void finish() override {
    std::lock_guard lock(stage_.m);
    if (stage_.fault == Stage::Fault::kFinish) fail();
  }
  std::vector<receive::DecodeEvent> take_events() override {
    std::lock_guard lock(stage_.m);
    if (stage_.fault == Stage::Fault::kEvents && !events_.empty()) fail();
    return std::exchange(events_, {});
  }
  size_t held_samples() const override { return held_; }
  double held_rate_hz() const override { return kTapeRateHz; }

 private:
  void fail() const {
    if (stage_.bad_alloc) throw std::bad_alloc();
    throw std::runtime_error("the lattice is lost");
  }
  Stage& stage_;
  size_t index_;
  int pushes_ = 0;
  size_t held_ = 0;
  std::vector<receive::DecodeEvent> events_;
};

receive::LineReaderMaker stand_ins(Stage& stage) {
  return [&stage](const receive::RxSetting&) -> std::unique_ptr<receive::LineReader> {
    std::lock_guard lock(stage.m);
    if (stage.fault == Stage::Fault::kMaking) {
      if (stage.bad_alloc) throw std::bad_alloc();
      throw std::runtime_error("the lattice is lost");
    }
    stage.given.emplace_back();
    return std::make_unique<StandIn>(stage, stage.given.size() - 1);
  };
}

std::string row_text(const receive::Tape& tape, int row) {
  std::string s;
  for (int c = 0; c < tape.cells().cols(); ++c) {
    const char32_t ch = tape.cells().at(c, row).ch;
    s += ch < 0x80 ? static_cast<char>(ch) : '?';
  }
  return s;
}

size_t count_of(const std::string& in, const std::string& what) {
  size_t n = 0;
  for (size_t at = in.find(what); at != std::string::npos; at = in.find(what, at + 1)) ++n;
  return n;
}

// Pieces of audio whose samples count up, so that what a reading was given
// shows where it came from.
struct Counting {
  int16_t next = 0;
  std::vector<int16_t> all;
  std::vector<int16_t> piece(size_t n) {
    std::vector<int16_t> p(n);
    for (int16_t& v : p) v = next++;
    all.insert(all.end(), p.begin(), p.end());
    return p;
  }
};

struct Fixture {
  Fixture() : tape(receive::RxSetting{}) { tape.fit(100, 30, platform::TerminalStyle{}); }
  Stage stage;
  receive::Tape tape;
};

const size_t kBacklog = static_cast<size_t>(DecoderSink::kMostBacklogSeconds * kTapeRateHz);
constexpr size_t kPiece = 800;

void wait_in_push(Stage& stage) {
  std::unique_lock lock(stage.m);
  stage.changed.wait(lock, [&] { return stage.in_push; });
}

void release(Stage& stage) {
  {
    std::lock_guard lock(stage.m);
    stage.hold = false;
  }
  stage.changed.notify_all();
}

// A reading that falls further behind the air than the backlog holds gives
// up what waits and starts again on what comes next: the new reading is
// given the audio after the gap, in order, and the backlog never grows past
// its bound.
TEST(DecoderSinkLimits, AReadingFarBehindStartsAgainOnFreshAudio) {
  Fixture f;
  DecoderSink sink(f.tape, stand_ins(f.stage));
  Counting audio;
  f.stage.hold = true;
  sink.write(audio.piece(kPiece));
  wait_in_push(f.stage);
  const auto first = audio.all;
  size_t most = 0;
  for (size_t written = 0; written < kBacklog + 50 * kPiece; written += kPiece) {
    sink.write(audio.piece(kPiece));
    most = std::max(most, sink.figures().backlog_samples);
  }
  EXPECT_LE(most, kBacklog);
  release(f.stage);
  sink.wait_until_read();
  const DecoderSink::Figures fig = sink.figures();
  EXPECT_EQ(fig.fresh_starts, 1);
  ASSERT_EQ(f.stage.given.size(), 2u);
  EXPECT_EQ(f.stage.given[0], first);
  const auto& fresh = f.stage.given[1];
  ASSERT_FALSE(fresh.empty());
  EXPECT_LT(fresh.size(), kBacklog);
  EXPECT_TRUE(std::equal(fresh.begin(), fresh.end(), audio.all.end() - static_cast<long>(fresh.size())))
      << "the fresh reading is not given the newest audio in order";
}

// A writer faster than the air (a file read as fast as the CPU allows) waits
// for the reading instead: one reading is given everything, in order.
TEST(DecoderSinkLimits, AWriterThatWaitsLosesNothing) {
  Fixture f;
  DecoderSink sink(f.tape, stand_ins(f.stage));
  sink.set_waits_for_reading(true);
  Counting audio;
  f.stage.hold = true;
  sink.write(audio.piece(kPiece));
  wait_in_push(f.stage);
  std::thread writer([&] {
    for (size_t written = 0; written < 2 * kBacklog; written += kPiece) sink.write(audio.piece(kPiece));
  });
  // The writer stands at the full backlog while the reading is held.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (sink.figures().backlog_samples + kPiece <= kBacklog && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_LE(sink.figures().backlog_samples, kBacklog);
  release(f.stage);
  writer.join();
  sink.finish();
  EXPECT_EQ(sink.figures().fresh_starts, 0);
  ASSERT_EQ(f.stage.given.size(), 1u);
  EXPECT_EQ(f.stage.given[0], audio.all);
}

// A reading that holds more audio than any glyph needs (it can never decide
// the next one) starts again on fresh audio; what it holds stays bounded.
TEST(DecoderSinkLimits, AReadingThatHoldsTooMuchStartsAgain) {
  Fixture f;
  f.stage.forgets = false;
  DecoderSink sink(f.tape, stand_ins(f.stage));
  Counting audio;
  double most = 0.0;
  for (int s = 0; s < 3 * static_cast<int>(DecoderSink::kMostHeldSeconds); ++s) {
    sink.write(audio.piece(kTapeRateHz));
    sink.wait_until_read();
    most = std::max(most, sink.figures().held_seconds);
  }
  EXPECT_LE(most, DecoderSink::kMostHeldSeconds + 1.0);
  EXPECT_GE(sink.figures().fresh_starts, 2);
  EXPECT_EQ(static_cast<int>(f.stage.given.size()), sink.figures().fresh_starts + 1);
}

// A line that never ends keeps its newest text, cut before a whole
// character, and the tape shows its end.
TEST(DecoderSinkLimits, ALineThatNeverEndsKeepsItsNewestText) {
  Fixture f;
  f.stage.emit = "AB\x7f CQ";
  DecoderSink sink(f.tape, stand_ins(f.stage));
  Counting audio;
  for (int i = 0; i < 2000; ++i) {
    sink.write(audio.piece(80));
    sink.wait_until_read();
  }
  sink.write(audio.piece(80));
  const std::string shown = sink.shown();
  EXPECT_LE(shown.size(), DecoderSink::kLineKept);
  EXPECT_GT(shown.size(), DecoderSink::kLineKept - 4);
  EXPECT_NE(static_cast<unsigned char>(shown[0]) & 0xC0, 0x80) << "cut inside a character";
  EXPECT_TRUE(shown.ends_with("AB\u2588 CQ"));
  EXPECT_NE(row_text(f.tape, f.tape.page().text_row()).find("AB? CQ"), std::string::npos);
}

struct Fault {
  const char* name;
  Stage::Fault where;
  bool bad_alloc;
  const char* notice;
};

class DecoderSinkFaults : public ::testing::TestWithParam<Fault> {};

// A failure anywhere inside the reading stops the reading alone: one notice
// on the tape's top line, kept there; the tape goes on taking audio, the
// sink takes no more of it, and finishing does not wait for a reading that
// is gone.
TEST_P(DecoderSinkFaults, StopTheReadingAlone) {
  const Fault& fault = GetParam();
  Fixture f;
  f.stage.emit = fault.where == Stage::Fault::kEvents ? "" : "K";
  f.stage.fault = fault.where;
  f.stage.bad_alloc = fault.bad_alloc;
  f.stage.fault_at_push = 3;
  DecoderSink sink(f.tape, stand_ins(f.stage));
  Counting audio;
  for (int i = 0; i < 4; ++i) {
    const auto piece = audio.piece(kPiece);
    f.tape.write(piece);
    sink.write(piece);
    sink.wait_until_read();
    if (i == 1 && fault.where == Stage::Fault::kEvents) {
      std::lock_guard lock(f.stage.m);
      f.stage.emit = "K";
    }
  }
  if (fault.where == Stage::Fault::kFinish) sink.finish();
  for (int i = 0; i < 50; ++i) {
    const auto piece = audio.piece(kPiece);
    f.tape.write(piece);
    sink.write(piece);
  }
  const DecoderSink::Figures fig = sink.figures();
  EXPECT_TRUE(fig.stopped);
  EXPECT_EQ(fig.backlog_samples, 0u);
  const std::string top = row_text(f.tape, 0);
  EXPECT_EQ(count_of(top, fault.notice), 1u) << top;
  sink.finish();
  EXPECT_EQ(count_of(row_text(f.tape, 0), fault.notice), 1u);
  if (fault.where == Stage::Fault::kPush) {
    EXPECT_EQ(sink.shown(), "KK");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Everywhere, DecoderSinkFaults,
    ::testing::Values(Fault{"no_memory_for_a_reading", Stage::Fault::kMaking, true, "Decoder stopped: out of memory"},
                      Fault{"no_memory_in_a_push", Stage::Fault::kPush, true, "Decoder stopped: out of memory"},
                      Fault{"a_failure_reading_glyphs", Stage::Fault::kEvents, false, "Decoder stopped: the lattice is lost"},
                      Fault{"no_memory_at_the_end", Stage::Fault::kFinish, true, "Decoder stopped: out of memory"}),
    [](const ::testing::TestParamInfo<Fault>& case_info) { return std::string(case_info.param.name); });

}  // namespace
