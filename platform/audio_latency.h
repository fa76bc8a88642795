#pragma once
// How much audio is queued ahead of the air on a sound card: the device sink
// keeps this much queued, and the keying waits for it to play out before it
// lets the rig go. The command line takes a latency from this range.

namespace platform {

inline constexpr int kDefaultLatencyMs = 50;
inline constexpr int kMinLatencyMs = 20;
inline constexpr int kMaxLatencyMs = 1000;

}  // namespace platform
