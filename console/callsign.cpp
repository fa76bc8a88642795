#include "console/callsign.h"

char callsign[kCallsignField] = "X";
