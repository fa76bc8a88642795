#pragma once
// What the status row says of our operating: the time since our call sign
// last went out, after it ("DE G4ABC 3:12"; "DE G4ABC 10:05 ID" once the
// identification interval has passed while we transmitted since, drawn to
// stand out), and the repeating CQ in place of the time still to send: the
// call under way ("CQ 2, 18s") and, while it listens, when the next goes
// out ("CQ 3 in 25s").
#include <cstdint>
#include <string>

#include "console/cq_repeat.h"
#include "console/id_clock.h"

// Empty while our call sign has not gone out and nothing is due.
std::string id_age_text(const IdState& id);
// Empty while no CQ repeats.
std::string cq_repeat_text(const CqRepeatState& cq, uint64_t now_ms);
