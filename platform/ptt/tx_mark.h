#pragma once
// The transmitter's state on the screen: "TX" in columns 77-78 of row 1 while
// the rig is keyed, "PTT?" in columns 75-78 once the keying has failed. Row 1
// of the help screen ends at column 69 and the tune-up and closing screens
// leave the corner empty. The mark is drawn into the screen model cell by
// cell without moving the cursor; a screen drawn from scratch takes it away,
// and the next update() puts it back over what is there now.
#include <array>

#include "platform/text_screen.h"

namespace ptt {

enum class MarkState { kOff, kKeyed, kFailed };

class TxMark {
 public:
  static constexpr int kRow = 1;
  static constexpr int kFirstCol = 75;  // "PTT?"; "TX" starts at 77
  static constexpr int kWidth = 4;

  explicit TxMark(platform::TextScreen& screen) : screen_(screen) {}

  // Shows the state; writes only cells that differ, so an unchanged mark
  // leaves the screen's generation (and the terminal) alone.
  void update(MarkState state);

 private:
  // The mark's cell for a column, or nullptr where it leaves the screen be.
  const platform::Cell* mark_cell(MarkState state, int col) const;

  platform::TextScreen& screen_;
  MarkState shown_ = MarkState::kOff;
  // What each cell held before the mark covered it, restored when it goes.
  std::array<platform::Cell, kWidth> under_{};
};

}  // namespace ptt
