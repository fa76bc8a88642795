#pragma once
// Finding the hidraw node of a CM108-family sound card (C-Media, vendor
// 0x0d8c; the AIOC, 0x1209:0x7388) when none is given: the hidraw nodes are
// read from sysfs with the USB device each belongs to and the sound cards on
// that USB device, and udev adds the device node it made and the names its
// database gives. With one such card it is the one; with several, the one
// whose sound card is the signal's output.
#include <cstdint>
#include <string>
#include <vector>

namespace ptt {

struct HidNode {
  std::string node;  // the device node, "/dev/hidraw2"
  bool usb = false;  // on a USB device (not Bluetooth, I2C, ...)
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  std::string usb_port;     // where the USB device is plugged in, "1-1.4"
  std::string description;  // its manufacturer and product strings
  // The names its sound cards go by: the product string, udev's names for
  // the device and its cards (a sound server builds its names from these).
  std::vector<std::string> sound_names;
  bool has_sound_card = false;
};

// What udev knows beyond sysfs.
class DeviceDatabase {
 public:
  virtual ~DeviceDatabase() = default;
  // The node udev made for the device at this sysfs path; empty if unknown.
  virtual std::string devnode(const std::string& syspath) = 0;
  // A udev property of the device at this sysfs path; empty if unset.
  virtual std::string property(const std::string& syspath, const char* key) = 0;
};

// libudev's view of the running system (knows nothing outside /sys).
DeviceDatabase& udev_database();

// Every hidraw node under sysfs_root ("/sys"), in the order of their numbers.
std::vector<HidNode> list_hid_nodes(const std::string& sysfs_root, DeviceDatabase& database);

// A C-Media chip or an AIOC: the GPIO pins are reached by the HID report.
bool is_cm108_family(const HidNode& node);

// The node to key by: the only CM108-family device, or among several the one
// whose sound card `sound_card` (the output's name; may be empty) names.
// Otherwise false, and one line in error that lists what was found.
bool choose_cm108_node(const std::vector<HidNode>& nodes, const std::string& sound_card, std::string& node,
                       std::string& error);

// Both of the above, on the running system unless told otherwise.
bool find_cm108_node(const std::string& sound_card, std::string& node, std::string& error,
                     const std::string& sysfs_root = "/sys", DeviceDatabase& database = udev_database());

}  // namespace ptt
