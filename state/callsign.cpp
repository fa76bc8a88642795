/*
 * Defines the shared call sign buffer, zero-filled after its starting "X".
 */
#include "state/callsign.h"

char callsign[kCallsignField] = "X";
