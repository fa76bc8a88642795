#pragma once
// A clean program-wide console for each test: a blank screen, an empty
// type-ahead without a key source, no half-read input line, and a manual clock
// that records every wait.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/console_input.h"
#include "platform/delay.h"
#include "platform/keyboard.h"
#include "platform/text_screen.h"
#include "support/virtual_clock.h"

namespace platform_test {

using ManualClock = test_support::VirtualClock;

class ConsoleFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::screen() = platform::TextScreen{};
    platform::clear_type_ahead();
    platform::install_keys(nullptr);
    platform::reset_console_input();
    previous_delay_ = platform::installed_delay();
    platform::install_delay(&clock);
  }
  void TearDown() override {
    platform::install_delay(previous_delay_);
    platform::install_keys(nullptr);
    platform::clear_type_ahead();
    platform::reset_console_input();
  }

  // Screen row from 1 as UTF-8.
  static std::string row(int r) { return platform::row_utf8(platform::screen(), r); }
  // Text padded with blanks to the width of a row.
  static std::string pad(const std::string& s) { return s + std::string(80 - s.size(), ' '); }

  ManualClock clock;

 private:
  platform::DelayBackend* previous_delay_ = nullptr;
};

// Everything written to a temporary FILE*, read back as a string.
inline std::string read_back(std::FILE* f) {
  std::string out;
  std::fflush(f);
  std::rewind(f);
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

}  // namespace platform_test
