/*
 * Turns the chosen keying method into a driver that is not yet open, and builds on that a single
 * open and close that leaves the transmitter unkeyed.
 */
#include "platform/ptt/ptt_drivers.h"

#include "platform/ptt/cm108_ptt.h"
#include "platform/ptt/gpio_ptt.h"
#include "platform/ptt/hamlib_ptt.h"
#include "platform/ptt/serial_ptt.h"

namespace ptt {

std::unique_ptr<PttDriver> make_ptt_driver(const PttSettings& s) {
  switch (s.method) {
    case PttMethod::kHamlib:
      return std::make_unique<HamlibPtt>(s.rig_model, s.rig_port);
    case PttMethod::kRts:
      return std::make_unique<SerialPtt>(s.serial_port, SerialLine::kRts, s.invert);
    case PttMethod::kDtr:
      return std::make_unique<SerialPtt>(s.serial_port, SerialLine::kDtr, s.invert);
    case PttMethod::kCm108:
      // serial_port holds the hidraw node here, and CHIP:LINE for the GPIO driver below.
      return std::make_unique<Cm108Ptt>(s.serial_port, s.cm108_gpio, s.invert, s.sound_card);
    case PttMethod::kGpio:
      return std::make_unique<GpioPtt>(s.serial_port, s.invert);
    case PttMethod::kNone:
      break;
  }
  return nullptr;
}

bool unkey_transmitter(const PttSettings& s, std::string& error) {
  std::unique_ptr<PttDriver> driver = make_ptt_driver(s);
  // With kNone there is no driver and nothing to unkey, so this counts as success.
  if (!driver) return true;
  // Every driver leaves the transmitter unkeyed when it opens, and again
  // when it closes.
  if (!driver->open(error)) return false;
  driver->close();
  return true;
}

}  // namespace ptt
