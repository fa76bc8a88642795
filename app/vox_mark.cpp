/*
 * Runs the keyer on a driver that does nothing and copies its keyed state to the mark.
 */
#include "app/vox_mark.h"

#include "platform/text_screen.h"

VoxMark::VoxMark(const platform::SampleClock& clock, int latency_ms)
    : keyer_(nothing_, ptt::PttTiming{0, 0, 0, latency_ms}, clock), mark_(platform::screen()) {}

void VoxMark::begin_signal() {
  keyer_.begin_signal();
  update();
}

// The mark stays until a later tick finds the keyer no longer keyed.
void VoxMark::end_signal() { keyer_.end_signal(); }
void VoxMark::abort_signal() { keyer_.abort_signal(); }

void VoxMark::on_tick() {
  keyer_.on_tick();
  update();
}

void VoxMark::update() { mark_.update(keyer_.keyed() ? ptt::MarkState::kKeyed : ptt::MarkState::kOff); }
