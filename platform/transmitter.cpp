/*
 * Passes each call on to the one installed transmitter control; with none installed,
 * transmit_held() answers false.
 */
#include "platform/transmitter.h"

namespace platform {
namespace {
// Never deleted here, so an installed object must outlive its use or be replaced first, with
// nullptr for instance.
Transmitter* transmitter = nullptr;
}  // namespace

void install_transmitter(Transmitter* t) { transmitter = t; }
void begin_signal() {
  if (transmitter) transmitter->begin_signal();
}
void end_signal() {
  if (transmitter) transmitter->end_signal();
}
void abort_signal() {
  if (transmitter) transmitter->abort_signal();
}
bool transmit_held() { return transmitter && transmitter->held(); }
void go_on_transmitting() {
  if (transmitter) transmitter->go_on();
}

}  // namespace platform
