#pragma once
// Records every tone start and stop the FM driver is asked for, stamped with
// program time, and rebuilds from them what was sent: the spans each tone
// sounded, and the raster of tone rows by glyph columns.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fm/fm_driver.h"
#include "mthell/tone_grid.h"
#include "platform/delay.h"

namespace test_support {

struct ToneCall {
  uint64_t t_ms;
  bool play;  // false: a stop
  int ch;
  int freq;    // play only
  int vol;     // play only
  int result;  // play only: what FM_PLAY_TONE returned
};

class ToneRecorder final : public ToneObserver {
 public:
  void on_play(int ch, int freq, int vol, int result) override {
    calls.push_back({platform::elapsed_ms(), true, ch, freq, vol, result});
  }
  void on_stop(int ch) override { calls.push_back({platform::elapsed_ms(), false, ch, 0, 0, 0}); }
  void clear() { calls.clear(); }

  // The calls made at program time t_ms, in their order.
  std::vector<ToneCall> at(uint64_t t_ms) const {
    std::vector<ToneCall> out;
    for (const ToneCall& c : calls)
      if (c.t_ms == t_ms) out.push_back(c);
    return out;
  }

  std::vector<ToneCall> calls;
};

// Installs a tone observer for the lifetime of a scope.
class ScopedToneObserver {
 public:
  explicit ScopedToneObserver(ToneObserver* observer) { fm_set_tone_observer(observer); }
  ~ScopedToneObserver() { fm_set_tone_observer(nullptr); }
  ScopedToneObserver(const ScopedToneObserver&) = delete;
  ScopedToneObserver& operator=(const ScopedToneObserver&) = delete;
};

// One unbroken tone: from the play that keys a silent channel on to the stop
// that keys it off. Plays on a channel that already sounds at the same
// frequency carry the tone on; they are counted in `plays`.
struct ToneSpan {
  int ch;
  int freq;
  uint64_t start_ms;
  uint64_t end_ms;
  int plays;
};

struct ToneSpans {
  std::vector<ToneSpan> spans;  // in the order they ended
  // What a well-formed send never does: a pitch change on a sounding channel,
  // a level other than the expected one, a refused play, a tone left sounding.
  std::vector<std::string> faults;
};

inline ToneSpans tone_spans(const std::vector<ToneCall>& calls, int expected_vol = 63) {
  constexpr int kChannels = 9;
  ToneSpans out;
  std::array<bool, kChannels> sounding{};
  std::array<ToneSpan, kChannels> open{};
  auto fault = [&](const ToneCall& c, const std::string& what) {
    out.faults.push_back("t=" + std::to_string(c.t_ms) + " ms ch " + std::to_string(c.ch) + ": " + what);
  };
  for (const ToneCall& c : calls) {
    if (c.ch < 0 || c.ch >= kChannels) {
      fault(c, "channel out of range");
      continue;
    }
    if (c.play) {
      if (c.vol != expected_vol) fault(c, "level " + std::to_string(c.vol));
      if (c.result != 1) fault(c, "play refused");
      if (sounding[c.ch] && open[c.ch].freq == c.freq) {
        ++open[c.ch].plays;
        continue;
      }
      if (sounding[c.ch]) {
        fault(c, "pitch changed from " + std::to_string(open[c.ch].freq) + " to " +
                     std::to_string(c.freq) + " Hz while sounding");
        open[c.ch].end_ms = c.t_ms;
        out.spans.push_back(open[c.ch]);
      }
      sounding[c.ch] = true;
      open[c.ch] = {c.ch, c.freq, c.t_ms, c.t_ms, 1};
    } else if (sounding[c.ch]) {
      sounding[c.ch] = false;
      open[c.ch].end_ms = c.t_ms;
      out.spans.push_back(open[c.ch]);
    }
  }
  for (int ch = 0; ch < kChannels; ++ch)
    if (sounding[ch]) {
      out.faults.push_back("ch " + std::to_string(ch) + ": left sounding");
      open[ch].end_ms = UINT64_MAX;
      out.spans.push_back(open[ch]);
    }
  return out;
}

// The nine tone-row frequencies in Hz, row 0 first.
struct ToneGrid {
  std::array<int, 9> row_hz;
  int row_of(int freq) const {
    for (int r = 0; r < 9; ++r)
      if (row_hz[r] == freq) return r;
    return -1;
  }
};

// The glyph as it was sent: which channel sounded each tone row in each
// column. A cell is lit when a span covers the whole column slot.
struct Raster {
  static constexpr int kRows = kToneRows;
  int ncols = 0;
  std::array<std::vector<int>, kRows> channel;  // [row][column], -1 when dark
  std::vector<std::string> faults;

  bool lit(int row, int col) const { return channel[row][col] >= 0; }
  uint16_t column_bits(int col) const {
    uint16_t bits = 0;
    for (int r = 0; r < kRows; ++r)
      if (lit(r, col)) bits = static_cast<uint16_t>(bits | (1u << r));
    return bits;
  }
  // Drawn as in a glyph picture: row 8 on top, '#' lit, '.' dark.
  std::vector<std::string> art() const {
    std::vector<std::string> out;
    for (int r = kRows - 1; r >= 0; --r) {
      std::string line;
      for (int k = 0; k < ncols; ++k) line += lit(r, k) ? '#' : '.';
      out.push_back(line);
    }
    return out;
  }
};

// Rebuilds the raster of `ncols` column slots of `column_ms` from start_ms.
// Spans that do not start and end on slot boundaries, leave the grid, run
// outside the slots or share a cell with another span are faults.
inline Raster rebuild_raster(const ToneSpans& sent, const ToneGrid& grid, uint64_t start_ms,
                             uint64_t column_ms, int ncols) {
  Raster raster;
  raster.ncols = ncols;
  for (auto& row : raster.channel) row.assign(ncols, -1);
  raster.faults = sent.faults;
  const uint64_t end_ms = start_ms + column_ms * static_cast<uint64_t>(ncols);
  for (const ToneSpan& s : sent.spans) {
    const std::string where = "ch " + std::to_string(s.ch) + " " + std::to_string(s.freq) + " Hz from " +
                              std::to_string(s.start_ms) + " ms: ";
    const int row = grid.row_of(s.freq);
    if (row < 0) {
      raster.faults.push_back(where + "off the tone grid");
      continue;
    }
    if (s.start_ms < start_ms || s.end_ms > end_ms || s.end_ms <= s.start_ms) {
      raster.faults.push_back(where + "outside the glyph's columns");
      continue;
    }
    if ((s.start_ms - start_ms) % column_ms != 0 || (s.end_ms - start_ms) % column_ms != 0) {
      raster.faults.push_back(where + "off the column boundaries");
      continue;
    }
    const int first = static_cast<int>((s.start_ms - start_ms) / column_ms);
    const int last = static_cast<int>((s.end_ms - start_ms) / column_ms);
    for (int k = first; k < last; ++k) {
      if (raster.channel[row][k] >= 0) raster.faults.push_back(where + "row already lit");
      raster.channel[row][k] = s.ch;
    }
  }
  return raster;
}

}  // namespace test_support
