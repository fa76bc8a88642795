#include "platform/ptt/tx_mark.h"

namespace ptt {
namespace {

bool same(const platform::Cell& a, const platform::Cell& b) {
  return a.ch == b.ch && a.fg == b.fg && a.bg == b.bg;
}

// White on red while keyed; yellow on black when the keying failed.
constexpr std::array<platform::Cell, TxMark::kWidth> kKeyed = {{{0, 0, 0}, {0, 0, 0}, {'T', 15, 4}, {'X', 15, 4}}};
constexpr std::array<platform::Cell, TxMark::kWidth> kFailed = {{{'P', 14, 0}, {'T', 14, 0}, {'T', 14, 0}, {'?', 14, 0}}};

}  // namespace

const platform::Cell* TxMark::mark_cell(MarkState state, int col) const {
  const int i = col - kFirstCol;
  if (state == MarkState::kKeyed) return kKeyed[i].ch ? &kKeyed[i] : nullptr;
  if (state == MarkState::kFailed) return &kFailed[i];
  return nullptr;
}

void TxMark::update(MarkState state) {
  for (int i = 0; i < kWidth; ++i) {
    const int col = kFirstCol + i;
    const platform::Cell& now = screen_.cell(col, kRow);
    const platform::Cell* old_mark = mark_cell(shown_, col);
    const platform::Cell* new_mark = mark_cell(state, col);
    // A cell still showing the old mark gets back what it covered; one that a
    // redraw has changed keeps the redraw.
    if (old_mark && same(now, *old_mark) && !(new_mark && same(*new_mark, *old_mark)))
      screen_.set_cell(col, kRow, under_[i]);
    if (new_mark && !same(screen_.cell(col, kRow), *new_mark)) {
      under_[i] = screen_.cell(col, kRow);
      screen_.set_cell(col, kRow, *new_mark);
    }
  }
  shown_ = state;
}

}  // namespace ptt
