/*
 * Turns a plan into a list of words and such a list back into a plan. The two directions mirror
 * each other: a change to the order, number or spelling of the words in one must be made in the
 * other. The first word picks the form, bytes travel as hex and methods by a name table both sides
 * use. A list that does not parse gives false, and the plan may then be half filled.
 */
#include "platform/ptt/guard_plan.h"

#include <charconv>
#include <string_view>
#include <utility>

namespace ptt {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Two digits a byte, the high one first, so the bytes 0 and 4 become "0004"; unhex() relies on the
// fixed width.
std::string hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  for (uint8_t b : bytes) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

// The end test catches a pair such as "4g", where from_chars succeeds but stops after the 4. Empty
// text is valid and gives no bytes; a caller that needs some must check.
bool unhex(std::string_view s, std::vector<uint8_t>& out) {
  if (s.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    uint8_t b = 0;
    const auto [end, ec] = std::from_chars(s.data() + i, s.data() + i + 2, b, 16);
    if (ec != std::errc() || end != s.data() + i + 2) return false;
    out.push_back(b);
  }
  return true;
}

// The whole text must be the number: "12x" fails on the end test, and a value too large for T
// fails on ec.
template <typename T>
bool number(std::string_view s, T& out, int base = 10) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

// The methods by the names the guard's command line gives them.
constexpr std::pair<PttMethod, std::string_view> kMethods[] = {
    {PttMethod::kHamlib, "hamlib"}, {PttMethod::kRts, "rts"},   {PttMethod::kDtr, "dtr"},
    {PttMethod::kCm108, "cm108"},   {PttMethod::kGpio, "gpio"},
};

}  // namespace

std::vector<std::string> guard_arguments(const GuardPlan& plan) {
  // Two hex digits for each byte of the value and one for the ending zero: 17 characters where
  // unsigned long has 8 bytes. to_chars writes no zero itself, so the last place is kept from it
  // and stays as initialised.
  char request[2 * sizeof(unsigned long) + 1] = {};
  switch (plan.kind) {
    case GuardPlan::Kind::kDevice:
      if (plan.op == GuardPlan::Op::kWrite) return {"device", "write", hex(plan.bytes)};
      std::to_chars(request, request + sizeof request - 1, plan.request, 16);
      return {"device", "ioctl", request, hex(plan.bytes)};
    case GuardPlan::Kind::kHamlib:
      return {"hamlib", std::to_string(plan.rig_model), plan.rig_port};
    case GuardPlan::Kind::kReopen: {
      const PttSettings& s = plan.settings;
      for (const auto& [method, name] : kMethods) {
        if (method != s.method) continue;
        // Every field is written whatever the method, unused ones too, because the parser expects
        // exactly eight words and finds each by its place. A method not in the table ends as
        // "none".
        return {"reopen",        std::string(name),          std::to_string(s.rig_model),
                s.rig_port,      s.serial_port,              s.invert ? "inverted" : "normal",
                std::to_string(s.cm108_gpio), s.sound_card};
      }
      break;
    }
    case GuardPlan::Kind::kNone:
      break;
  }
  return {"none"};
}

bool parse_guard_arguments(const std::vector<std::string>& a, GuardPlan& plan, std::string& error) {
  // Starts from a fresh plan, so that nothing from the caller's earlier one survives in fields
  // this form does not set.
  plan = GuardPlan{};
  bool ok = false;
  if (a.size() == 1 && a[0] == "none") {
    ok = true;
  } else if (a.size() == 3 && a[0] == "device" && a[1] == "write") {
    plan.kind = GuardPlan::Kind::kDevice;
    plan.op = GuardPlan::Op::kWrite;
    // A write needs at least one byte to send, while the ioctl form below accepts an empty
    // argument.
    ok = unhex(a[2], plan.bytes) && !plan.bytes.empty();
  } else if (a.size() == 4 && a[0] == "device" && a[1] == "ioctl") {
    plan.kind = GuardPlan::Kind::kDevice;
    plan.op = GuardPlan::Op::kIoctl;
    ok = number(a[2], plan.request, 16) && unhex(a[3], plan.bytes);
  } else if (a.size() == 3 && a[0] == "hamlib") {
    plan.kind = GuardPlan::Kind::kHamlib;
    plan.rig_port = a[2];
    ok = number(a[1], plan.rig_model);
  } else if (a.size() == 8 && a[0] == "reopen" && (a[5] == "inverted" || a[5] == "normal")) {
    plan.kind = GuardPlan::Kind::kReopen;
    PttSettings& s = plan.settings;
    for (const auto& [method, name] : kMethods)
      if (name == a[1]) s.method = method;
    s.rig_port = a[3];
    s.serial_port = a[4];
    s.invert = a[5] == "inverted";
    s.sound_card = a[7];
    ok = s.method != PttMethod::kNone && number(a[2], s.rig_model) && number(a[6], s.cm108_gpio);
  }
  if (!ok) error = "the guard's arguments make no plan";
  return ok;
}

}  // namespace ptt
