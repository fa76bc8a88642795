// Finding the CM108 sound card in a fake sysfs tree laid out as the kernel
// lays it out: the hidraw node under the USB device's HID interface, the
// sound card under its audio interface, the USB device above both with its
// ids and strings, and the class links pointing into the device tree.
#include "platform/ptt/cm108_discovery.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;

struct UsbDevice {
  std::string port;  // "1-1.2"
  uint16_t vendor, product;
  std::string manufacturer, product_name;
  int hidraw;  // -1: none
  int card;    // -1: no sound card
};

class FakeSysfs {
 public:
  explicit FakeSysfs(const std::string& name) : root_(test_support::scratch_dir("sysfs-" + name)) {
    fs::create_directories(root_ / "class" / "hidraw");
    fs::create_directories(root_ / "class" / "sound");
    // The root hub carries ids too: the walk up must stop at the nearest.
    fs::create_directories(hub());
    test_support::write_file(hub() / "idVendor", "1d6b\n");
    test_support::write_file(hub() / "idProduct", "0002\n");
  }

  void add(const UsbDevice& d) {
    const fs::path usb = hub() / d.port;
    fs::create_directories(usb);
    test_support::write_file(usb / "idVendor", hex(d.vendor) + "\n");
    test_support::write_file(usb / "idProduct", hex(d.product) + "\n");
    if (!d.manufacturer.empty()) test_support::write_file(usb / "manufacturer", d.manufacturer + "\n");
    if (!d.product_name.empty()) test_support::write_file(usb / "product", d.product_name + "\n");
    if (d.hidraw >= 0) {
      const std::string hid = "0003:" + upper_hex(d.vendor) + ":" + upper_hex(d.product) + ".000" + std::to_string(d.hidraw);
      add_hidraw(usb / (d.port + ":1.3") / hid / "hidraw", d.hidraw);
    }
    if (d.card >= 0) {
      const std::string card = "card" + std::to_string(d.card);
      const fs::path dir = usb / (d.port + ":1.0") / "sound" / card;
      fs::create_directories(dir);
      test_support::write_file(dir / "id", "Device\n");
      fs::create_directory_symlink(fs::relative(dir, root_ / "class" / "sound"), root_ / "class" / "sound" / card);
    }
  }
  // A hidraw node on no USB device (a Bluetooth keyboard).
  void add_bluetooth(int hidraw) {
    add_hidraw(root_ / "devices" / "virtual" / "misc" / "uhid" / "0005:046D:B342.0009" / "hidraw", hidraw);
  }
  // A sound card on the computer's own bus.
  void add_builtin_card(int card) {
    const fs::path dir = root_ / "devices" / "pci0000:00" / "0000:00:1f.3" / "sound" / ("card" + std::to_string(card));
    fs::create_directories(dir);
    fs::create_directory_symlink(fs::relative(dir, root_ / "class" / "sound"),
                                 root_ / "class" / "sound" / ("card" + std::to_string(card)));
  }

  std::string root() const { return root_.string(); }
  fs::path usb_path(const std::string& port) const { return fs::canonical(hub() / port); }
  fs::path card_path(const std::string& port, int card) const {
    return fs::canonical(hub() / port / (port + ":1.0") / "sound" / ("card" + std::to_string(card)));
  }

 private:
  fs::path hub() const { return root_ / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1"; }
  void add_hidraw(const fs::path& parent, int n) {
    const std::string name = "hidraw" + std::to_string(n);
    fs::create_directories(parent / name);
    test_support::write_file(parent / name / "uevent", "MAJOR=242\nMINOR=" + std::to_string(n) + "\nDEVNAME=" + name + "\n");
    fs::create_directory_symlink(fs::relative(parent / name, root_ / "class" / "hidraw"), root_ / "class" / "hidraw" / name);
  }
  static std::string hex(uint16_t v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04x", v);
    return b;
  }
  static std::string upper_hex(uint16_t v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v);
    return b;
  }

  fs::path root_;
};

const UsbDevice kFob{"1-1.2", 0x0d8c, 0x0012, "C-Media Electronics Inc.", "USB Audio Device", 2, 1};
const UsbDevice kOtherFob{"1-1.4", 0x0d8c, 0x0012, "C-Media Electronics Inc.", "USB Audio Device", 10, 3};
const UsbDevice kCm119{"1-1.3", 0x0d8c, 0x013a, "C-Media Electronics Inc.", "USB PnP Sound Device", 4, 2};
const UsbDevice kPlainName{"1-1.5", 0x0d8c, 0x000c, "C-Media", "USB Audio", 6, 5};
const UsbDevice kAioc{"1-1.1", 0x1209, 0x7388, "AIOC", "All-In-One-Cable", 3, 4};
const UsbDevice kMouse{"1-2", 0x046d, 0xc52b, "Logitech", "USB Receiver", 0, -1};
// Same ids as the AIOC's maker, another product: not a sound card with GPIO.
const UsbDevice kOtherPidCodes{"1-3", 0x1209, 0x0001, "pid.codes", "Test PID", 1, -1};

struct Layout {
  const char* name;
  std::vector<UsbDevice> devices;
  bool bluetooth;
  std::string sound_card;  // the output's name
  std::string chosen;      // the node taken; empty: none
  std::vector<std::string> says;
};
void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

class Discovery : public ::testing::TestWithParam<Layout> {};

TEST_P(Discovery, TakesTheOnlyCardOrTheOneThatPlaysOrListsWhatItFound) {
  const Layout& l = GetParam();
  FakeSysfs sys(l.name);
  for (const UsbDevice& d : l.devices) sys.add(d);
  if (l.bluetooth) sys.add_bluetooth(5);
  sys.add_builtin_card(0);
  std::string node, error;
  const bool found = ptt::find_cm108_node(l.sound_card, node, error, sys.root());
  if (!l.chosen.empty()) {
    ASSERT_TRUE(found) << error;
    EXPECT_EQ(node, l.chosen);
    return;
  }
  ASSERT_FALSE(found) << node;
  for (const std::string& s : l.says) EXPECT_NE(error.find(s), std::string::npos) << "no '" << s << "' in: " << error;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Discovery,
    ::testing::Values(
        Layout{"one_card", {kMouse, kFob}, true, "", "/dev/hidraw2", {}},
        // The only one is taken even when the signal plays elsewhere.
        Layout{"one_card_other_output", {kFob}, false, "Built-in Audio Analog Stereo", "/dev/hidraw2", {}},
        Layout{"aioc", {kMouse, kOtherPidCodes, kAioc}, false, "", "/dev/hidraw3", {}},
        Layout{"cm119", {kCm119}, false, "", "/dev/hidraw4", {}},
        Layout{"two_cards_output_on_the_aioc", {kFob, kAioc}, false, "All-In-One-Cable Analog Stereo",
               "/dev/hidraw3", {}},
        Layout{"two_cards_output_on_the_fob", {kFob, kAioc}, false, "USB Audio Device Analog Stereo",
               "/dev/hidraw2", {}},
        // One card's name within the other's: the longer match is the card.
        Layout{"name_within_a_name_longer", {kPlainName, kFob}, false, "USB Audio Device Analog Stereo",
               "/dev/hidraw2", {}},
        Layout{"name_within_a_name_shorter", {kPlainName, kFob}, false, "USB Audio Analog Stereo", "/dev/hidraw6", {}},
        // Through ALSA the card goes by its product string too.
        Layout{"two_cards_alsa_name", {kCm119, kAioc}, false, "USB PnP Sound Device, USB Audio", "/dev/hidraw4", {}},
        Layout{"none",
               {kMouse, kOtherPidCodes},
               true,
               "",
               "",
               {"no CM108 sound card found", "/dev/hidraw0 (046d:c52b Logitech USB Receiver, usb 1-2)",
                "/dev/hidraw1 (1209:0001 pid.codes Test PID, usb 1-3)", "/dev/hidraw5 (not on USB)", "--ptt-port"}},
        Layout{"no_hid_devices_at_all", {}, false, "", "", {"no CM108 sound card found", "no hidraw devices"}},
        Layout{"two_cards_no_output",
               {kFob, kAioc},
               false,
               "",
               "",
               {"2 CM108 sound cards found: /dev/hidraw2 (0d8c:0012 C-Media Electronics Inc. USB Audio Device, usb 1-1.2), "
                "/dev/hidraw3 (1209:7388 AIOC All-In-One-Cable, usb 1-1.1)",
                "give --ptt-port"}},
        Layout{"two_cards_output_on_neither",
               {kFob, kAioc},
               false,
               "Built-in Audio Analog Stereo",
               "",
               {"none of them is the output \"Built-in Audio Analog Stereo\"", "/dev/hidraw2", "/dev/hidraw3"}},
        // Two of a kind: their names cannot tell them apart (listed in the
        // order of their numbers).
        Layout{"two_alike",
               {kOtherFob, kFob, kAioc},
               false,
               "USB Audio Device Analog Stereo",
               "",
               {"3 CM108 sound cards found and the output \"USB Audio Device Analog Stereo\" may be any of these: "
                "/dev/hidraw2 (0d8c:0012 C-Media Electronics Inc. USB Audio Device, usb 1-1.2), "
                "/dev/hidraw10 (0d8c:0012 C-Media Electronics Inc. USB Audio Device, usb 1-1.4); give --ptt-port"}}),
    [](const ::testing::TestParamInfo<Layout>& row) { return row.param.name; });

// udev's database as a sound server reads it: the node it made, the model
// name from its hardware database, a description a local rule set.
class FakeDatabase final : public ptt::DeviceDatabase {
 public:
  std::string devnode(const std::string& syspath) override { return at(nodes, syspath); }
  std::string property(const std::string& syspath, const char* key) override {
    return at(properties, syspath + "|" + key);
  }
  std::map<std::string, std::string> nodes, properties;

 private:
  static std::string at(const std::map<std::string, std::string>& m, const std::string& k) {
    const auto it = m.find(k);
    return it == m.end() ? std::string() : it->second;
  }
};

TEST(DiscoveryWithUdev, NamesFromUdevPickTheCardAndItsNodeIsUdevs) {
  FakeSysfs sys("udev");
  sys.add(kFob);
  sys.add(kCm119);
  FakeDatabase db;
  // A sound server names the fob by the hardware database's model.
  db.properties[sys.usb_path("1-1.2").string() + "|ID_MODEL_FROM_DATABASE"] = "Audio Adapter (Unitek Y-247A)";
  // and the CM119 by a description a local rule gave its card.
  db.properties[sys.card_path("1-1.3", 2).string() + "|SOUND_DESCRIPTION"] = "Shack Radio";
  const std::string hidraw2 =
      (sys.usb_path("1-1.2") / "1-1.2:1.3" / "0003:0D8C:0012.0002" / "hidraw" / "hidraw2").string();
  db.nodes[hidraw2] = "/dev/radio/hidraw2";

  const auto nodes = ptt::list_hid_nodes(sys.root(), db);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].node, "/dev/radio/hidraw2");
  EXPECT_EQ(nodes[1].node, "/dev/hidraw4");
  EXPECT_TRUE(nodes[0].has_sound_card);

  std::string node, error;
  ASSERT_TRUE(ptt::choose_cm108_node(nodes, "Audio Adapter (Unitek Y-247A) Analog Stereo", node, error)) << error;
  EXPECT_EQ(node, "/dev/radio/hidraw2");
  ASSERT_TRUE(ptt::choose_cm108_node(nodes, "Shack Radio", node, error)) << error;
  EXPECT_EQ(node, "/dev/hidraw4");
}

TEST(DiscoveryWithUdev, NoSysfsAtAllFindsNothing) {
  std::string node, error;
  EXPECT_FALSE(ptt::find_cm108_node("", node, error, "/nonexistent/sys"));
  EXPECT_NE(error.find("no hidraw devices"), std::string::npos) << error;
}

}  // namespace
