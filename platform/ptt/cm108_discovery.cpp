/*
 * Builds a list of hidraw nodes from sysfs, each with its USB identity and the names of its sound
 * cards, then picks the one to key. list_hid_nodes walks the tree and asks the DeviceDatabase for
 * what sysfs does not hold; choose_cm108_node works on the finished list alone, without touching
 * the system, and find_cm108_node chains the two. While the list is built, an absent attribute or
 * an unknown device becomes an empty string or a zero id, so failure is reported by the choice at
 * the end.
 */
#include "platform/ptt/cm108_discovery.h"

#include <libudev.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

namespace ptt {
namespace {

namespace fs = std::filesystem;

constexpr uint16_t kCmediaVendor = 0x0d8c;
constexpr uint16_t kAiocVendor = 0x1209;
constexpr uint16_t kAiocProduct = 0x7388;

// Owns one udev context for its lifetime. Copying is deleted because two owners would each drop
// the same reference.
class Udev final : public DeviceDatabase {
 public:
  Udev() : udev_(udev_new()) {}
  ~Udev() override {
    if (udev_) udev_unref(udev_);
  }
  Udev(const Udev&) = delete;
  Udev& operator=(const Udev&) = delete;

  std::string devnode(const std::string& syspath) override {
    return with_device(syspath, [](udev_device* d) { return udev_device_get_devnode(d); });
  }
  std::string property(const std::string& syspath, const char* key) override {
    return with_device(syspath, [key](udev_device* d) { return udev_device_get_property_value(d, key); });
  }

 private:
  template <typename Get>
  std::string with_device(const std::string& syspath, Get get) {
    // Without a udev context every lookup answers empty, the same as for an unknown device, and
    // callers fall back to sysfs.
    if (!udev_) return {};
    udev_device* d = udev_device_new_from_syspath(udev_, syspath.c_str());
    if (!d) return {};
    const char* v = get(d);
    // The string belongs to the device object, so it has to be copied before the unref below; a
    // null value becomes empty.
    std::string out = v ? v : "";
    udev_device_unref(d);
    return out;
  }

  udev* udev_;
};

// A sysfs attribute's first line; empty if there is none.
std::string attribute(const fs::path& dir, const char* name) {
  std::ifstream in(dir / name);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

// The uevent's DEVNAME, which names the node under /dev.
std::string uevent_devname(const fs::path& dir) {
  std::ifstream in(dir / "uevent");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("DEVNAME=", 0) == 0) return line.substr(8);
  return {};
}

// sysfs writes ids as bare hex, so "0d8c" gives 0x0d8c. Empty or unreadable text gives 0.
uint16_t hex_id(const std::string& s) {
  unsigned v = 0;
  return std::sscanf(s.c_str(), "%x", &v) == 1 ? static_cast<uint16_t>(v) : 0;
}

// Compares path text, so both sides must be canonical. The added slash keeps ".../1-10" from
// counting as under ".../1-1", and a directory is not under itself.
bool under(const fs::path& p, const fs::path& dir) {
  const std::string a = p.string(), b = dir.string() + "/";
  return a.compare(0, b.size(), b) == 0;
}

// The number of a kernel name, "hidraw10" -> 10.
unsigned long name_number(const std::string& name) {
  size_t i = name.size();
  while (i > 0 && std::isdigit(static_cast<unsigned char>(name[i - 1]))) --i;
  // At most nine digits are converted, which fits unsigned long and keeps std::stoul from throwing
  // out of range. A name without trailing digits gives 0.
  return i < name.size() ? std::stoul(name.substr(i, 9)) : 0;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// How well the node's sound card names the output: the length of the longest
// of its names found in `sound_card`, 0 for none. Very short names say
// nothing.
size_t match_length(const HidNode& n, const std::string& sound_card) {
  const std::string card = lower(sound_card);
  size_t best = 0;
  for (const std::string& name : n.sound_names)
    if (name.size() >= 3 && card.find(lower(name)) != std::string::npos) best = std::max(best, name.size());
  return best;
}

std::string ids(const HidNode& n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04x:%04x", n.vendor_id, n.product_id);
  return buf;
}

std::string listed(const std::vector<const HidNode*>& nodes) {
  std::string out;
  for (const HidNode* n : nodes) {
    if (!out.empty()) out += ", ";
    out += n->node;
    // Off USB the ids and the port were never filled in, so there is nothing more to print.
    if (!n->usb) {
      out += " (not on USB)";
      continue;
    }
    out += " (" + ids(*n);
    if (!n->description.empty()) out += " " + n->description;
    out += ", usb " + n->usb_port + ")";
  }
  return out;
}

}  // namespace

DeviceDatabase& udev_database() {
  static Udev udev;
  return udev;
}

std::vector<HidNode> list_hid_nodes(const std::string& sysfs_root, DeviceDatabase& database) {
  std::vector<std::pair<unsigned long, HidNode>> numbered;
  std::error_code ec;
  // Entries under class are symlinks into the device tree. With the root resolved too, under() can
  // compare them by their text.
  const fs::path root = fs::canonical(sysfs_root, ec);
  if (ec) return {};
  // The sound cards, to be found again under the USB device they are on.
  std::vector<fs::path> cards;
  // With ec passed, a missing directory gives an empty loop instead of an exception: no sound
  // cards then just means fewer names to match.
  for (const auto& e : fs::directory_iterator(root / "class" / "sound", ec)) {
    // Keeps "card0" and skips the other entries, such as "controlC0" or "pcmC0D0p".
    if (e.path().filename().string().rfind("card", 0) != 0) continue;
    const fs::path card = fs::canonical(e.path(), ec);
    if (!ec) cards.push_back(card);
  }
  for (const auto& e : fs::directory_iterator(root / "class" / "hidraw", ec)) {
    const fs::path dev = fs::canonical(e.path(), ec);
    if (ec) continue;
    HidNode n;
    n.node = database.devnode(dev.string());
    // The node name comes from the database first, then from DEVNAME, and last from the class
    // entry's own name.
    if (n.node.empty()) {
      const std::string name = uevent_devname(dev);
      n.node = "/dev/" + (name.empty() ? e.path().filename().string() : name);
    }
    // The USB device: the nearest directory above that carries the ids (the
    // interface between has none).
    fs::path usb;
    // Walking upwards and stopping at the first hit matters: a hub further up carries ids as well
    // and would be the wrong device. The walk ends at the sysfs root, leaving usb empty for a node
    // that is not on USB.
    for (fs::path p = dev.parent_path(); under(p, root); p = p.parent_path()) {
      if (fs::exists(p / "idVendor") && fs::exists(p / "idProduct")) {
        usb = p;
        break;
      }
    }
    if (!usb.empty()) {
      n.usb = true;
      n.vendor_id = hex_id(attribute(usb, "idVendor"));
      n.product_id = hex_id(attribute(usb, "idProduct"));
      n.usb_port = usb.filename().string();
      const std::string maker = attribute(usb, "manufacturer");
      const std::string product = attribute(usb, "product");
      n.description = maker + (maker.empty() || product.empty() ? "" : " ") + product;
      if (!product.empty()) n.sound_names.push_back(product);
      const std::string model = database.property(usb.string(), "ID_MODEL_FROM_DATABASE");
      if (!model.empty()) n.sound_names.push_back(model);
      for (const fs::path& card : cards) {
        // The sound card and the HID node sit on different interfaces of one USB device, so that
        // device's directory is what ties them together.
        if (!under(card, usb)) continue;
        n.has_sound_card = true;
        const std::string described = database.property(card.string(), "SOUND_DESCRIPTION");
        if (!described.empty()) n.sound_names.push_back(described);
      }
    }
    // The number travels with the node as the sort key, because sorting by name would put
    // "hidraw10" first.
    numbered.emplace_back(name_number(e.path().filename().string()), std::move(n));
  }
  // hidraw2 before hidraw10.
  std::sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<HidNode> nodes;
  for (auto& [number, n] : numbered) nodes.push_back(std::move(n));
  return nodes;
}

bool is_cm108_family(const HidNode& n) {
  // Any C-Media product counts, but vendor 0x1209 is shared by unrelated projects, so the AIOC
  // must match on its product id too.
  return n.usb && (n.vendor_id == kCmediaVendor || (n.vendor_id == kAiocVendor && n.product_id == kAiocProduct));
}

bool choose_cm108_node(const std::vector<HidNode>& nodes, const std::string& sound_card, std::string& node,
                       std::string& error) {
  std::vector<const HidNode*> found;
  for (const HidNode& n : nodes)
    if (is_cm108_family(n)) found.push_back(&n);
  // A single candidate is taken without looking at sound_card, even if its names do not match the
  // output.
  if (found.size() == 1) {
    node = found[0]->node;
    return true;
  }
  if (found.empty()) {
    error = "PTT: no CM108 sound card found (C-Media 0d8c:*, AIOC 1209:7388)";
    if (nodes.empty()) {
      error += ": there are no hidraw devices (is it plugged in?)";
    } else {
      std::vector<const HidNode*> all;
      for (const HidNode& n : nodes) all.push_back(&n);
      error += "; the HID devices there are: " + listed(all) + "; give --ptt-port /dev/hidrawN to key another kind";
    }
    return false;
  }
  // Several: the one whose sound card names the output best.
  size_t best = 0;
  std::vector<const HidNode*> best_nodes;
  if (!sound_card.empty()) {
    for (const HidNode* n : found) {
      const size_t m = match_length(*n, sound_card);
      // A longer match discards the earlier ones and an equal one joins them. Match lengths 5, 9,
      // 9 leave the two nodes with 9, which is a tie and no choice.
      if (m == 0 || m < best) continue;
      if (m > best) best_nodes.clear();
      best = m;
      best_nodes.push_back(n);
    }
  }
  if (best_nodes.size() == 1) {
    node = best_nodes[0]->node;
    return true;
  }
  error = "PTT: " + std::to_string(found.size()) + " CM108 sound cards found";
  if (!sound_card.empty())
    error += best_nodes.empty() ? " and none of them is the output \"" + sound_card + "\""
                                : " and the output \"" + sound_card + "\" may be any of these";
  // After a tie only the tied nodes are listed; with no match at all, every candidate is. The node
  // argument stays untouched on failure.
  error += ": " + listed(best_nodes.empty() ? found : best_nodes) + "; give --ptt-port with the one to key";
  return false;
}

bool find_cm108_node(const std::string& sound_card, std::string& node, std::string& error,
                     const std::string& sysfs_root, DeviceDatabase& database) {
  return choose_cm108_node(list_hid_nodes(sysfs_root, database), sound_card, node, error);
}

}  // namespace ptt
