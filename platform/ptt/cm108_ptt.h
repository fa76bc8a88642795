#pragma once
// Keying by a GPIO pin of a CM108-family USB sound card (C-Media CM108 and
// CM119, the AIOC and the like): each switch writes the card's HID output
// report to its hidraw node. The pin goes to its unkeyed level as soon as the
// node is open and again before it is closed; the card holds the level it was
// last given.
#include <array>
#include <cstdint>
#include <string>

#include "platform/ptt/ptt_driver.h"

namespace ptt {

// The output report that sets pin `gpio` (1 to 4) high or low, as written to
// a hidraw node:
//   byte 0  the report number; 0, the card has no numbered reports
//   byte 1  HID_OR0  0
//   byte 2  HID_OR1  the GPIO data bits: bit n-1 is GPIOn's level
//   byte 3  HID_OR2  the GPIO direction mask: bit n-1 set makes GPIOn an output
//   byte 4  HID_OR3  0
// Only the keying pin is made an output; the others stay inputs.
using Cm108Report = std::array<uint8_t, 5>;
Cm108Report cm108_report(int gpio, bool high);

class Cm108Ptt final : public PttDriver {
 public:
  // node empty: the card is looked for on the USB bus, and among several the
  // one on the same USB device as sound_card is taken (cm108_discovery.h).
  // Inverted, the pin keys the rig at its low level.
  Cm108Ptt(std::string node, int gpio, bool invert, std::string sound_card = {});
  ~Cm108Ptt() override;
  Cm108Ptt(const Cm108Ptt&) = delete;
  Cm108Ptt& operator=(const Cm108Ptt&) = delete;

  bool open(std::string& error) override;
  bool set_ptt(bool on, std::string& error) override;
  void close() override;
  std::string where() const override;
  // The unkeying report, written by the guard to its copy of the node.
  GuardPlan guard_plan() const override;

  // The node in use (found on the bus or given); empty before open().
  const std::string& node() const { return node_; }

 private:
  // Writes the report that puts the pin at the level that means `on`; -1
  // with errno set on failure.
  int drive(bool on);

  std::string node_;
  int gpio_;
  bool invert_;
  std::string sound_card_;
  int fd_ = -1;
};

}  // namespace ptt
