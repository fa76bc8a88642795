/*
 * Holds the single definition of the tone base its includers share.
 */
#include "state/tone_base.h"

int tone_base_hz = 900;
