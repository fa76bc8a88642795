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
  kCm108,   // a GPIO pin of a CM108-family USB sound card, through its hidraw node
  kGpio,    // a GPIO line of the computer (a Raspberry Pi's header), through libgpiod
};

inline constexpr int kDefaultRigModel = 2;  // Hamlib's network rig: a running rigctld
inline constexpr int kDefaultLeadMs = 200;
inline constexpr int kDefaultTailMs = 200;
inline constexpr int kDefaultHangMs = 1000;
inline constexpr int kMaxLeadMs = 5000;
inline constexpr int kMaxTailMs = 5000;
inline constexpr int kMaxHangMs = 60000;
// The guard's watchdog: a healthy loop tells it at least every 100 ms; a
// switch may hold the loop up for its 1 s deadline.
inline constexpr int kDefaultWatchdogMs = 2000;
inline constexpr int kMinWatchdogMs = 1000;
inline constexpr int kMaxWatchdogMs = 60000;
// The transmit time-out: the longest over of a full buffer, 320 characters
// at speed setting 4 in Big Text Mode, takes under 52 min.
inline constexpr double kDefaultTimeoutMin = 60;
inline constexpr double kMaxTimeoutMin = 600;
inline constexpr int kDefaultCm108Gpio = 3;  // the pin the AIOC, the Digirig Lite and most fobs key with
inline constexpr int kCm108Gpios = 4;        // GPIO1 to GPIO4

struct PttSettings {
  PttMethod method = PttMethod::kNone;
  int rig_model = kDefaultRigModel;
  std::string rig_port;     // empty: Hamlib's default for the model (rigctld: localhost:4532)
  // The --ptt-port value: the serial device (RTS/DTR), the hidraw node
  // (CM108; empty: found on the USB bus) or CHIP:LINE (GPIO).
  std::string serial_port;
  bool invert = false;  // the cleared line (RTS/DTR) or the low pin (CM108/GPIO) keys the rig
  int cm108_gpio = kDefaultCm108Gpio;  // CM108: the GPIO pin, 1 to 4
  // The sound card the signal plays on, as the audio system names it: a
  // CM108 found on the bus is preferred on the same USB device. Empty: none.
  std::string sound_card;
  int lead_ms = kDefaultLeadMs;  // keyed before the signal starts
  int tail_ms = kDefaultTailMs;  // keyed after the signal has left the sound card
  int hang_ms = kDefaultHangMs;  // keyed through pauses in the sending this long
  int latency_ms = platform::kDefaultLatencyMs;  // audio queued ahead of the air (the device sink's latency)
  int watchdog_ms = kDefaultWatchdogMs;  // the guard unkeys after this long without a sign of life
  double timeout_min = kDefaultTimeoutMin;  // the longest single keying; 0: no limit
  std::string log_path;          // empty: no event log
};

}  // namespace ptt
