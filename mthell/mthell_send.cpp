#include "mthell/mthell_send.h"

#include "state/modes.h"
#include "state/tone_base.h"
#include "fm/fm_driver.h"
#include "mthell/tone_grid.h"
#include "platform/delay.h"
#include "platform/signal_abort.h"

letel tmplet;
int16_t basefreq;

namespace {

constexpr int kToneVolume = 63;
constexpr int kWindowRows = 7;  // seven rows on channels 0 to 6
constexpr int kDotColumn = 5;   // j's dot spans columns 5 and 6
constexpr int kDotChannel = 6;
constexpr int kDotRow = 7;

int row_freq(int r, int speed) { return basefreq + r * freqstep[speed] * usblsb; }

// The operator's abort, looked at after every wait: whatever sounds stops at
// once (the clock has cut the wait short), and the character ends there.
bool aborted() {
  if (!platform::abort_requested()) return false;
  for (int ch = 0; ch < kWindowRows; ++ch) FM_STOP_TONE(ch);
  return true;
}

}  // namespace

void mthellsend(int c, int speed) {
  basefreq = static_cast<int16_t>(grid_row0_hz(speed, usblsb != 1, tone_base_hz));
  uint16_t dello = static_cast<uint16_t>(speedcor[speed] * kColumnUnitMs);
  if (bl == 1) dello = static_cast<uint16_t>(dello * 2);

  if (c == kSpaceCode) {
    platform::delay(static_cast<uint16_t>(kSpaceColumns * dello));
    return;
  }
  if (c == kIdleCode) {
    platform::delay(dello);
    return;
  }
  // Buffer bytes 128 to 255 arrive sign-extended as -128 to -1: ignored here.
  if (c < kSpaceCode) return;
  if (c > kLastGlyphCode) return;

  tmplet = lets[c - kFirstGlyphCode];
  platform::delay(static_cast<uint16_t>(kLeadingGapColumns * dello));
  if (platform::abort_requested()) return;  // nothing sounds yet

  bool desc = false;
  for (int k = 0; k < tmplet.ncols; ++k)
    if (tmplet.el[k] & mask[1]) desc = true;
  // Descender glyphs send rows 0 to 6, normal glyphs rows 2 to 8, each on
  // channels 0 to 6 from the bottom up.
  const int low_row = desc ? 0 : 2;
  const bool dotted_j = c == 'j';

  for (int k = 0; k < tmplet.ncols; ++k) {
    // A blank column only waits: the stop pass of the column before saw it
    // dark and stopped every tone.
    if (tmplet.nel[k] == 0) {
      platform::delay(dello);
      if (platform::abort_requested()) return;  // the column before stopped every tone
      continue;
    }
    // j's dot lies in row 7, above the descender window: channel 6 carries it.
    if (dotted_j && k == kDotColumn) FM_PLAY_TONE(kDotChannel, row_freq(kDotRow, speed), kToneVolume);
    // A row lit in the previous column is started again; the driver keeps it
    // sounding without a new attack.
    for (int ch = 0; ch < kWindowRows; ++ch) {
      const int r = low_row + ch;
      if (tmplet.el[k] & mask[r + 1]) FM_PLAY_TONE(ch, row_freq(r, speed), kToneVolume);
    }
    platform::delay(dello);
    if (aborted()) return;
    // Stop every row the next column leaves dark, sounding or not; a row lit on
    // both sides of the boundary goes on without a gap. el[ncols] is 0, so the
    // last column stops them all.
    for (int ch = 0; ch < kWindowRows; ++ch) {
      const int r = low_row + ch;
      if (dotted_j && k == kDotColumn && ch == kDotChannel) continue;  // the dot runs on through column 6
      if (!(tmplet.el[k + 1] & mask[r + 1])) FM_STOP_TONE(ch);
    }
  }
}
