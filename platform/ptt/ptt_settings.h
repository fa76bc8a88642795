#pragma once
// How the transmitter is keyed, as the command line chose it.
#include <cstdint>
#include <string>

#include "platform/audio_latency.h"

namespace ptt {

enum class PttMethod {
  kNone,    // nothing keys the rig here (also VOX: the rig keys itself on the audio)
  kHamlib,  // a CAT command through Hamlib
  kRts,     // the RTS line of a serial port
  kDtr,     // the DTR line of a serial port
};

inline constexpr int kDefaultRigModel = 2;  // Hamlib's network rig: a running rigctld
inline constexpr int kDefaultLeadMs = 200;
inline constexpr int kDefaultTailMs = 200;
inline constexpr int kDefaultHangMs = 1000;
inline constexpr int kMaxLeadMs = 5000;
inline constexpr int kMaxTailMs = 5000;
inline constexpr int kMaxHangMs = 60000;

struct PttSettings {
  PttMethod method = PttMethod::kNone;
  int rig_model = kDefaultRigModel;
  std::string rig_port;     // empty: Hamlib's default for the model (rigctld: localhost:4532)
  std::string serial_port;  // RTS/DTR: the serial device
  bool invert = false;      // RTS/DTR: the line keys the rig when it is cleared
  int lead_ms = kDefaultLeadMs;  // keyed before the signal starts
  int tail_ms = kDefaultTailMs;  // keyed after the signal has left the sound card
  int hang_ms = kDefaultHangMs;  // keyed through pauses in the sending this long
  int latency_ms = platform::kDefaultLatencyMs;  // audio queued ahead of the air (the device sink's latency)
  std::string log_path;          // empty: no event log
};

}  // namespace ptt
