// The GPIO driver against a fake of the libgpiod calls it makes: the line
// taken as an output at its unkeyed level and held, both polarities, the
// chip or line that does not exist or is held by someone else, and the line
// put at rest and let go on every way out, errors included.
#include "platform/ptt/gpio_ptt.h"

#include <gtest/gtest.h>
#include <linux/gpio.h>

#include <cerrno>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/delay.h"
#include "platform/opl2/chip_rate.h"
#include "platform/ptt/ptt_keyer.h"
#include "platform/sample_clock.h"

struct gpiod_chip {
  int unused = 0;
};
struct gpiod_line {
  unsigned offset = 0;
};

namespace {

using ptt::GpioPtt;

// One chip of 54 lines named GPIO0 to GPIO53, as a Raspberry Pi's.
class FakeGpio final : public ptt::GpioSystem {
 public:
  static constexpr unsigned kLines = 54;

  gpiod_chip* open_chip(const char* name) override {
    opened_name = name;
    if (open_errno) return fail<gpiod_chip>(open_errno);
    if (opened_name != "gpiochip0" && opened_name != "/dev/gpiochip0") return fail<gpiod_chip>(ENOENT);
    ++chip_opens;
    return &chip;
  }
  unsigned num_lines(gpiod_chip* c) override {
    EXPECT_EQ(c, &chip);
    return kLines;
  }
  gpiod_line* get_line(gpiod_chip* c, unsigned offset) override {
    EXPECT_EQ(c, &chip);
    if (offset >= kLines) return fail<gpiod_line>(EINVAL);
    line.offset = offset;
    return &line;
  }
  gpiod_line* find_line(gpiod_chip* c, const char* name) override {
    unsigned n = 0;
    if (std::sscanf(name, "GPIO%u", &n) == 1 && n < kLines) return get_line(c, n);
    return fail<gpiod_line>(ENOENT);
  }
  const char* consumer(gpiod_line*) override { return holder.empty() ? nullptr : holder.c_str(); }
  int request_output(gpiod_line* l, const char* who, int initial) override {
    EXPECT_EQ(l, &line);
    if (!holder.empty()) return fail_int(EBUSY);
    holder = who;
    requested = true;
    value = initial;
    values.push_back(initial);
    return 0;
  }
  int set_value(gpiod_line* l, int v) override {
    EXPECT_EQ(l, &line);
    EXPECT_TRUE(requested) << "set on a line not held";
    if (set_errno) return fail_int(set_errno);
    value = v;
    values.push_back(v);
    return 0;
  }
  void release(gpiod_line* l) override {
    EXPECT_EQ(l, &line);
    EXPECT_TRUE(requested);
    requested = false;
    holder.clear();
    ++releases;
  }
  void close_chip(gpiod_chip* c) override {
    EXPECT_EQ(c, &chip);
    EXPECT_FALSE(requested) << "the chip closed with the line still held";
    ++chip_closes;
  }

  int handle_fd(gpiod_line* l) override {
    EXPECT_EQ(l, &line);
    return handle;
  }

  bool chip_open() const { return chip_opens > chip_closes; }

  gpiod_chip chip;
  gpiod_line line;
  std::string opened_name;
  std::string holder;  // the consumer that holds the line
  bool requested = false;
  int value = -1;
  std::vector<int> values;  // each level the line was given, from the request on
  int open_errno = 0, set_errno = 0;
  int chip_opens = 0, chip_closes = 0, releases = 0;
  int handle = -1;  // the kernel's handle of the line, -1 when not known

 private:
  template <typename T>
  T* fail(int e) {
    errno = e;
    return nullptr;
  }
  int fail_int(int e) {
    errno = e;
    return -1;
  }
};

struct Polarity {
  const char* name;
  bool invert;
  int keyed, unkeyed;
};
void PrintTo(const Polarity& p, std::ostream* os) { *os << p.name; }

class GpioPolarity : public ::testing::TestWithParam<Polarity> {};

TEST_P(GpioPolarity, HeldAtRestFromTheOpenKeyedWhenAskedAndLetGoAtRest) {
  const Polarity& p = GetParam();
  FakeGpio gpio;
  GpioPtt ptt("gpiochip0:17", p.invert, gpio);
  std::string error;
  ASSERT_TRUE(ptt.open(error)) << error;
  EXPECT_EQ(gpio.opened_name, "gpiochip0");
  EXPECT_EQ(gpio.line.offset, 17u);
  EXPECT_TRUE(gpio.requested);
  EXPECT_EQ(gpio.holder, "mthell");
  // Taken as an output already at rest: never a moment keyed.
  EXPECT_EQ(gpio.values, std::vector<int>{p.unkeyed});
  ASSERT_TRUE(ptt.set_ptt(true, error)) << error;
  EXPECT_EQ(gpio.value, p.keyed);
  ASSERT_TRUE(ptt.set_ptt(false, error)) << error;
  EXPECT_EQ(gpio.value, p.unkeyed);
  ASSERT_TRUE(ptt.set_ptt(true, error)) << error;
  EXPECT_TRUE(gpio.requested) << "held for as long as the driver is open";
  ptt.close();
  ptt.close();
  EXPECT_EQ(gpio.value, p.unkeyed);
  EXPECT_FALSE(gpio.requested);
  EXPECT_EQ(gpio.releases, 1);
  EXPECT_EQ(gpio.chip_closes, 1);
  EXPECT_FALSE(ptt.set_ptt(true, error));
}

TEST_P(GpioPolarity, DestroyedWhileKeyedLetsGoAtRest) {
  const Polarity& p = GetParam();
  FakeGpio gpio;
  {
    GpioPtt ptt("/dev/gpiochip0:GPIO4", p.invert, gpio);
    std::string error;
    ASSERT_TRUE(ptt.open(error)) << error;
    EXPECT_EQ(gpio.line.offset, 4u) << "the line by its name";
    ASSERT_TRUE(ptt.set_ptt(true, error)) << error;
  }
  EXPECT_EQ(gpio.value, p.unkeyed);
  EXPECT_EQ(gpio.releases, 1);
  EXPECT_FALSE(gpio.chip_open());
}

INSTANTIATE_TEST_SUITE_P(Levels, GpioPolarity,
                         ::testing::Values(Polarity{"high_keys", false, 1, 0}, Polarity{"low_keys", true, 0, 1}),
                         [](const ::testing::TestParamInfo<Polarity>& row) { return row.param.name; });

struct Refusal {
  const char* name;
  const char* port;
  int open_errno;
  const char* holder;  // the line is held by this consumer
  std::vector<const char*> says;
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class GpioRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(GpioRefusal, SaysWhatIsWrongAndLeavesNothingOpen) {
  const Refusal& r = GetParam();
  FakeGpio gpio;
  gpio.open_errno = r.open_errno;
  gpio.holder = r.holder;
  GpioPtt ptt(r.port, false, gpio);
  std::string error;
  EXPECT_FALSE(ptt.open(error));
  for (const char* s : r.says) EXPECT_NE(error.find(s), std::string::npos) << "no '" << s << "' in: " << error;
  EXPECT_FALSE(gpio.chip_open());
  EXPECT_EQ(gpio.releases, 0);
  EXPECT_TRUE(gpio.values.empty()) << "the line was driven";
  EXPECT_FALSE(ptt.set_ptt(true, error));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, GpioRefusal,
    ::testing::Values(
        Refusal{"no_such_chip", "gpiochip9:17", 0, "", {"there is no GPIO chip gpiochip9", "gpiodetect"}},
        Refusal{"line_past_the_end", "gpiochip0:54", 0, "", {"gpiochip0 has lines 0 to 53, not 54"}},
        Refusal{"line_far_past_the_end", "gpiochip0:99999999999", 0, "", {"gpiochip0 has lines 0 to 53"}},
        Refusal{"no_line_of_that_name", "gpiochip0:PTT", 0, "", {"gpiochip0 has no line named PTT", "gpioinfo"}},
        Refusal{"line_in_use", "gpiochip0:17", 0, "spi0 CS0",
                {"cannot take line 17 of gpiochip0 as an output", "Device or resource busy", "held by spi0 CS0"}},
        // /dev/gpiochip0 is not there to be looked at: the rule is the way.
        Refusal{"permission_denied", "gpiochip0:17", EACCES, "",
                {"cannot open the GPIO chip gpiochip0: Permission denied", "data/udev/60-mthell-ptt.rules",
                 "gpio group"}},
        Refusal{"not_chip_colon_line", "gpiochip0", 0, "", {"CHIP:LINE"}}),
    [](const ::testing::TestParamInfo<Refusal>& row) { return row.param.name; });

TEST(GpioPort, SplitsAtTheLastColon) {
  std::string chip, line;
  ASSERT_TRUE(ptt::split_gpio_port("gpiochip0:17", chip, line));
  EXPECT_EQ(chip, "gpiochip0");
  EXPECT_EQ(line, "17");
  ASSERT_TRUE(ptt::split_gpio_port("/dev/gpiochip4:GPIO17", chip, line));
  EXPECT_EQ(chip, "/dev/gpiochip4");
  EXPECT_EQ(line, "GPIO17");
  for (const char* bad : {"", "gpiochip0", "gpiochip0:", ":17"}) EXPECT_FALSE(ptt::split_gpio_port(bad, chip, line)) << bad;
}

// A line that stops taking values while keyed: the keyer is told, takes the
// line anew (at rest) and goes on; the line is put at rest and let go at the
// end.
TEST(GpioPtt, LineFailingWhileKeyedIsReleasedAtTheEnd) {
  platform::SilentSource silence{opl2::kSampleRateHz};
  platform::SampleClock clock{&silence};
  platform::install_delay(&clock);
  FakeGpio gpio;
  GpioPtt driver("gpiochip0:17", false, gpio);
  std::string error;
  ASSERT_TRUE(driver.open(error)) << error;
  ptt::PttKeyer keyer(driver, {0, 0, 0, 0}, clock);
  keyer.begin_signal();
  EXPECT_EQ(gpio.value, 1);
  gpio.set_errno = EIO;
  keyer.end_signal();
  platform::delay(400);
  keyer.on_tick();
  EXPECT_NE(keyer.failure().find("line 17 of gpiochip0 did not take PTT off: Input/output error"), std::string::npos)
      << keyer.failure();
  EXPECT_FALSE(keyer.failed()) << "taken anew at rest";
  EXPECT_EQ(gpio.value, 0);
  EXPECT_EQ(gpio.releases, 1);
  gpio.set_errno = 0;
  keyer.release();
  EXPECT_EQ(gpio.value, 0);
  EXPECT_EQ(gpio.releases, 2);
  EXPECT_FALSE(gpio.chip_open());
  platform::install_delay(nullptr);
}

// The guard's way to the line: with the kernel's handle known, the values
// ioctl on its copy of it, the unkeyed level for the line (so it works while
// the program still holds the line, stopped or hung); else the line taken
// anew once the program has gone.
TEST(GpioPtt, GuardSetsTheRestLevelThroughTheLinesHandle) {
  for (const bool invert : {false, true}) {
    SCOPED_TRACE(invert);
    FakeGpio gpio;
    gpio.handle = 42;
    GpioPtt driver("gpiochip0:17", invert, gpio);
    std::string error;
    ASSERT_TRUE(driver.open(error)) << error;
    const ptt::GuardPlan plan = driver.guard_plan();
    EXPECT_EQ(plan.kind, ptt::GuardPlan::Kind::kDevice);
    EXPECT_EQ(plan.fd, 42);
    EXPECT_EQ(plan.op, ptt::GuardPlan::Op::kIoctl);
    EXPECT_EQ(plan.request, static_cast<unsigned long>(GPIOHANDLE_SET_LINE_VALUES_IOCTL));
    ASSERT_EQ(plan.bytes.size(), sizeof(gpiohandle_data));
    EXPECT_EQ(plan.bytes[0], invert ? 1 : 0);
    for (size_t i = 1; i < plan.bytes.size(); ++i) EXPECT_EQ(plan.bytes[i], 0) << i;
    driver.close();
  }
  FakeGpio gpio;
  GpioPtt driver("gpiochip0:17", false, gpio);
  std::string error;
  ASSERT_TRUE(driver.open(error)) << error;
  const ptt::GuardPlan plan = driver.guard_plan();
  EXPECT_EQ(plan.kind, ptt::GuardPlan::Kind::kReopen);
  EXPECT_EQ(plan.settings.serial_port, "gpiochip0:17");
}

// The real library, on a machine without that chip.
TEST(GpioPtt, RealLibraryFindsNoSuchChip) {
  GpioPtt ptt("gpiochip97:17", false);
  std::string error;
  EXPECT_FALSE(ptt.open(error));
  EXPECT_NE(error.find("gpiochip97"), std::string::npos) << error;
}

}  // namespace
