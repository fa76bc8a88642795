/*
 * Follows mthellsend's branches and adds up their waits, so a timing change in either must be made
 * in both.
 */
#include "mthell/char_time.h"

#include "mthell/glyphs.h"
#include "mthell/mthell_send.h"
#include "mthell/tone_grid.h"

uint32_t mthell_char_ms(int c, int speed, int big) {
  // The cast drops any fraction before doubling, as the sender does: 20.5 would give 40, not 41.
  const uint32_t column_ms = static_cast<uint32_t>(speedcor[speed] * kColumnUnitMs) * (big == 1 ? 2 : 1);
  if (c == kSpaceCode) return kSpaceColumns * column_ms;
  if (c == kIdleCode) return column_ms;
  if (c < kSpaceCode || c > kLastGlyphCode) return 0;
  return static_cast<uint32_t>(kLeadingGapColumns + lets[c - kFirstGlyphCode].ncols) * column_ms;
}
