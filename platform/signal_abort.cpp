/*
 * Keeps one key code; each query asks the keyboard afresh, and code 0 skips the asking altogether.
 */
#include "platform/signal_abort.h"

#include "platform/keyboard.h"

namespace platform {
namespace {
uint16_t abort_code = 0;
}  // namespace

void set_abort_key(uint16_t code) { abort_code = code; }
uint16_t abort_key() { return abort_code; }
bool abort_requested() { return abort_code != 0 && key_waiting(abort_code); }

}  // namespace platform
