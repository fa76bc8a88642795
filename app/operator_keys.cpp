/*
 * Polls the keys on every clock tick; level keys end here, others pass to the tap that was
 * installed before.
 */
#include "app/operator_keys.h"

#include "console/station_keys.h"
#include "platform/signal_abort.h"

void OperatorKeys::install(platform::SampleClock& clock) {
  platform::set_abort_key(kAbortKey);
  // Saved before the replacement; afterwards next_ would be this object and take() would call
  // itself.
  next_ = platform::installed_key_tap();
  platform::install_key_tap(this);
  clock.add_listener(this);
}

void OperatorKeys::on_tick() { platform::collect_keys(); }

bool OperatorKeys::take(uint16_t code) {
  if (level_key(code)) return true;
  return next_ && next_->take(code);
}
