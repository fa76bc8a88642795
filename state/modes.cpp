/*
 * Defines the shared mode variables, starting in Normal Text and USB.
 */
#include "state/modes.h"

int bl = 0;
int usblsb = 1;
