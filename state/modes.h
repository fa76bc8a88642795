#pragma once
// Program-wide modes, changed only by the console's keys (F7, F9) and read
// afresh by the sender for every character.

// Big Text Mode: 0 Normal Text Mode, 1 Big Text Mode (doubled column time).
extern int bl;
// Sideband sign: +1 USB Mode, -1 LSB Mode (the tone grid turned over).
extern int usblsb;
