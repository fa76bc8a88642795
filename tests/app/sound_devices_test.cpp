// Where there is no sound device to have: --list-devices says so by its exit
// status, as the manual page has it, with one line on stderr; and where a
// limit on the process is what keeps the sound system from starting, the
// refusal names that limit.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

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

struct LimitCase {
  const char* name;
  int resource;
  rlim_t value;
  const char* says;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class LimitInTheWay : public ::testing::TestWithParam<LimitCase> {};

TEST_P(LimitInTheWay, IsNamedAsTheCause) {
  const LimitCase& c = GetParam();
  const auto dir = test_support::scratch_dir(std::string("limit-in-the-way-") + c.name);
  const auto r = test_support::run_mthell(dir, {"send", "--device", "txsink", "E"}, nullptr, [&] {
    const rlimit l{c.value, c.value};
    ::setrlimit(c.resource, &l);
  });
  EXPECT_EQ(r.status, 5) << r.err;
  // The sound server's client library may say its own words first when it
  // has no room (they are not ours to silence); the program's is one line,
  // the last.
  const size_t ours = r.err.find("mthell: ");
  ASSERT_NE(ours, std::string::npos) << r.err;
  const std::string line = r.err.substr(ours);
  EXPECT_EQ(line.rfind(std::string("mthell: No audio output: ") + c.says + " leaves the sound system no room (", 0), 0u)
      << r.err;
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line, the last: " << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, LimitInTheWay,
    ::testing::Values(LimitCase{"open_files", RLIMIT_NOFILE, 12, "the open-file limit (ulimit -n 12)"}
#if !defined(__SANITIZE_ADDRESS__)
                      ,
                      LimitCase{"memory", RLIMIT_AS, rlim_t{200} << 20, "the memory limit (ulimit -v 204800)"}
#endif
                      ),
    [](const ::testing::TestParamInfo<LimitCase>& case_info) { return std::string(case_info.param.name); });

}  // namespace
