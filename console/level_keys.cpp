/*
 * Moves the output level one step per level key and leaves other codes to the caller.
 */
#include "console/station_keys.h"
#include "platform/output_level.h"

bool level_key(uint16_t code) {
  if (code != kLevelUpKey && code != kLevelDownKey) return false;
  const double step = code == kLevelUpKey ? kLevelStepDb : -kLevelStepDb;
  platform::set_output_level_db(platform::output_level_db() + step);
  return true;
}
