// --list-devices where there is nothing to list: the exit status says so,
// as the manual page has it, with one line on stderr.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/run_program.h"

namespace {

TEST(ListDevices, NoSoundServerIsStatusOneWithOneLine) {
  const auto dir = test_support::scratch_dir("list-devices-none");
  test_support::write_file(dir / "empty-alsa.conf", "");
  struct Case {
    const char* driver;
    const char* err;  // the start of the one line
  };
  for (const Case& c : {Case{"alsa", "mthell: no sound devices found (driver alsa)"},
                        Case{"pulseaudio", "mthell: "}}) {
    const auto r = test_support::run_mthell(dir, {"--list-devices"}, nullptr, [&] {
      ::setenv("PULSE_SERVER", "unix:/nonexistent", 1);
      ::setenv("SDL_AUDIODRIVER", c.driver, 1);
      ::setenv("ALSA_CONFIG_PATH", (dir / "empty-alsa.conf").c_str(), 1);
    });
    EXPECT_EQ(r.status, 1) << c.driver << ": " << r.out << r.err;
    EXPECT_EQ(r.out, "") << c.driver;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.driver << ": " << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
}

}  // namespace
