// Unkeying from a process that did not key: the settings alone reach the
// interface, leave it unkeyed and let it go.
#include "platform/ptt/ptt_drivers.h"

#include <gtest/gtest.h>

#include <string>

#include "support/run_program.h"

namespace {

TEST(UnkeyTransmitter, PutsACm108PinAtRestInEitherPolarity) {
  const auto dir = test_support::scratch_dir("unkey-cm108");
  for (const bool invert : {false, true}) {
    SCOPED_TRACE(invert);
    const auto node = dir / (invert ? "hidraw1" : "hidraw0");
    test_support::write_file(node, "");
    ptt::PttSettings s;
    s.method = ptt::PttMethod::kCm108;
    s.serial_port = node.string();
    s.cm108_gpio = 2;
    s.invert = invert;
    std::string error;
    ASSERT_TRUE(ptt::unkey_transmitter(s, error)) << error;
    // GPIO2 an output at its unkeyed level, at the open and at the close.
    const std::string rest = invert ? std::string("\0\0\x02\x02\0", 5) : std::string("\0\0\0\x02\0", 5);
    EXPECT_EQ(test_support::read_file(node), rest + rest);
  }
}

TEST(UnkeyTransmitter, SaysWhyWhenTheInterfaceCannotBeReached) {
  ptt::PttSettings s;
  std::string error;
  EXPECT_TRUE(ptt::unkey_transmitter(s, error)) << "nothing to unkey without a method";
  EXPECT_EQ(ptt::make_ptt_driver(s), nullptr);

  s.method = ptt::PttMethod::kCm108;
  s.serial_port = "/nonexistent/hidraw0";
  EXPECT_FALSE(ptt::unkey_transmitter(s, error));
  EXPECT_NE(error.find("cannot open /nonexistent/hidraw0"), std::string::npos) << error;

  s.method = ptt::PttMethod::kGpio;
  s.serial_port = "gpiochip97:4";
  EXPECT_FALSE(ptt::unkey_transmitter(s, error));
  EXPECT_NE(error.find("no GPIO chip gpiochip97"), std::string::npos) << error;
}

}  // namespace
