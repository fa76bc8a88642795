#pragma once
// The operator's abort: one key that stops the signal under way. While that
// key waits in the type-ahead (the clock's ticks collect keys, so it gets
// there during any wait), the sample clock cuts the wait under way short and
// the senders stop their tones after it; the console empties the buffer when
// it reads the key in its key phase, in order with the keys before it.
#include <cstdint>

namespace platform {

// 0: no abort key (the default).
void set_abort_key(uint16_t code);
uint16_t abort_key();
// True while the abort key waits in the type-ahead.
bool abort_requested();

}  // namespace platform
