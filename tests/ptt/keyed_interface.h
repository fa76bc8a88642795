#pragma once
// The interface a run of the real program keys, one of three: a dummy rig
// behind a real rigctld, a file standing in for a CM108 sound card's hidraw
// node, or a GPIO line of the fake libgpiod preloaded into the program. Each
// can be asked what it was told, in the order it was told.
#include <stdlib.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ptt/rigctld.h"
#include "support/run_program.h"

namespace ptt_test {

enum class Interface { kHamlib, kCm108, kGpio };

inline const char* interface_name(Interface i) {
  return i == Interface::kHamlib ? "hamlib" : i == Interface::kCm108 ? "cm108" : "gpio";
}

class KeyedInterface {
 public:
  KeyedInterface() = default;
  KeyedInterface(const KeyedInterface&) = delete;
  KeyedInterface& operator=(const KeyedInterface&) = delete;
  ~KeyedInterface() {
    if (kind_ == Interface::kGpio) {
      // The program's environment for the preloaded library, taken back.
      ::unsetenv("LD_PRELOAD");
      ::unsetenv("MTHELL_TEST_GPIO_LOG");
      ::unsetenv("MTHELL_TEST_GPIO_FAIL_FROM");
      if (asan_options_.empty()) {
        ::unsetenv("ASAN_OPTIONS");
      } else {
        ::setenv("ASAN_OPTIONS", asan_options_.c_str(), 1);
      }
    }
  }

  // Sets the interface up for runs in dir. False (with why) when it cannot
  // be had here: the test is skipped.
  bool start(Interface kind, const std::filesystem::path& dir, std::string& why) {
    kind_ = kind;
    dir_ = dir;
    switch (kind) {
      case Interface::kHamlib:
        if (!Rigctld::installed()) {
          why = "rigctld (libhamlib-utils) is not installed";
          return false;
        }
        if (!rig_.start()) {
          why = "rigctld did not answer";
          return false;
        }
        return true;
      case Interface::kCm108:
        test_support::write_file(node(), "");
        return true;
      case Interface::kGpio: {
        std::filesystem::remove(gpio_log());
        if (const char* a = ::getenv("ASAN_OPTIONS")) asan_options_ = a;
        ::setenv("LD_PRELOAD", FAKE_LIBGPIOD, 1);
        ::setenv("MTHELL_TEST_GPIO_LOG", gpio_log().c_str(), 1);
        // An instrumented program would refuse a library loaded ahead of
        // the sanitizer's.
        const std::string asan = asan_options_ + (asan_options_.empty() ? "" : ":") + "verify_asan_link_order=0";
        ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
        return true;
      }
    }
    return false;
  }

  // The options that key it.
  std::vector<std::string> args() const {
    switch (kind_) {
      case Interface::kHamlib:
        return {"--ptt", "hamlib", "--rig", "2", "--rig-port", rig_.address()};
      case Interface::kCm108:
        return {"--ptt", "cm108", "--ptt-port", node().string()};
      case Interface::kGpio:
        return {"--ptt", "gpio", "--ptt-port", "gpiochip0:17"};
    }
    return {};
  }

  // Each level the interface was given, true for keyed, from the open to
  // the close (not known for the rig behind rigctld: empty).
  std::vector<bool> levels() const {
    std::vector<bool> out;
    if (kind_ == Interface::kCm108) {
      // GPIO3's data bit in each 5-byte report.
      const std::string bytes = test_support::read_file(node());
      for (size_t i = 0; i + 5 <= bytes.size(); i += 5) out.push_back(bytes[i + 2] & 0x04);
    } else if (kind_ == Interface::kGpio) {
      for (const std::string& line : gpio_lines()) {
        if (line.rfind("request 17 ", 0) == 0) out.push_back(line[11] == '1');
        if (line == "set 0" || line == "set 1") out.push_back(line == "set 1");
      }
    }
    return out;
  }

  // Keyed now: 1 or 0, -1 when it cannot be told.
  int keyed() const {
    if (kind_ == Interface::kHamlib) return rig_.ptt();
    const std::vector<bool> l = levels();
    return l.empty() ? -1 : l.back();
  }

  // Unkeyed, and let go where there is anything to let go.
  bool at_rest() const {
    if (keyed() != 0) return false;
    if (kind_ != Interface::kGpio) return true;
    const std::vector<std::string> lines = gpio_lines();
    return lines.size() >= 2 && lines[lines.size() - 2] == "release 17" && lines.back() == "close";
  }

  std::vector<std::string> gpio_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(test_support::read_file(gpio_log()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  Rigctld& rig() { return rig_; }

 private:
  std::filesystem::path node() const { return dir_ / "hidraw0"; }
  std::filesystem::path gpio_log() const { return dir_ / "gpio.log"; }

  Interface kind_ = Interface::kHamlib;
  std::filesystem::path dir_;
  Rigctld rig_;
  std::string asan_options_;
};

}  // namespace ptt_test
