#pragma once
// The tone base: the frequency of the grid's row 0 in USB Mode, which also
// sets the CW identification's tone. 900 Hz unless the operator places the
// signal elsewhere in the passband (--tone-base); set once at start-up.
extern int tone_base_hz;
