// Which device a name typed by the user stands for, and what the user reads
// when it stands for none or for several.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/audio/device_list.h"

namespace {

const std::vector<std::string> kNames = {"Built-in Audio Analog Stereo", "USB Audio CODEC Analog Stereo",
                                         "USB Audio CODEC", "HDMI / DisplayPort"};

struct Pick {
  const char* query;
  const char* match;  // nullptr: no single device
};

TEST(DeviceNames, PicksTheNameThatIsMeant) {
  const Pick picks[] = {
      {"Built-in Audio Analog Stereo", "Built-in Audio Analog Stereo"},  // whole name
      {"built-in", "Built-in Audio Analog Stereo"},                      // a part, case ignored
      {"hdmi / display", "HDMI / DisplayPort"},
      // The whole name wins over a longer name that holds it.
      {"usb audio codec", "USB Audio CODEC"},
      {"codec analog", "USB Audio CODEC Analog Stereo"},
      {"analog stereo", nullptr},  // two names hold it
      {"usb", nullptr},
      {"speakers", nullptr},
  };
  for (const Pick& p : picks) {
    std::string match, error;
    const bool ok = audio::match_device_name(p.query, kNames, match, error);
    EXPECT_EQ(ok, p.match != nullptr) << p.query;
    if (p.match) {
      EXPECT_EQ(match, p.match) << p.query;
    } else {
      EXPECT_NE(error.find(std::string("\"") + p.query + '"'), std::string::npos) << error;
    }
  }
}

TEST(DeviceNames, ErrorsListTheCandidates) {
  std::string match, error;
  ASSERT_FALSE(audio::match_device_name("analog", kNames, match, error));
  EXPECT_EQ(error,
            "\"analog\" fits several audio output devices: \"Built-in Audio Analog Stereo\", "
            "\"USB Audio CODEC Analog Stereo\"; give more of the name");

  ASSERT_FALSE(audio::match_device_name("Speakers", kNames, match, error));
  EXPECT_EQ(error,
            "no audio output device is called \"Speakers\"; the devices are \"Built-in Audio Analog Stereo\", "
            "\"USB Audio CODEC Analog Stereo\", \"USB Audio CODEC\", \"HDMI / DisplayPort\"");

  ASSERT_FALSE(audio::match_device_name("usb", {}, match, error));
  EXPECT_EQ(error, "no audio output device is called \"usb\"; there are no output devices");
}

// The sound server's own names answer for the devices SDL lists by their
// descriptions, by the same rules.
TEST(DeviceNames, TheServersOwnNamesWorkToo) {
  const std::vector<audio::ServerName> server = {
      {"alsa_input.usb-0d8c_USB_Audio-00.analog-mono", "USB Audio CODEC Analog Stereo"},
      {"alsa_input.pci-0000_00_1f.3.analog-stereo", "Built-in Audio Analog Stereo"},
      {"rxsrc", "USB Audio CODEC"},
  };
  const Pick picks[] = {
      {"rxsrc", "USB Audio CODEC"},
      {"RXSRC", "USB Audio CODEC"},
      {"usb-0d8c", "USB Audio CODEC Analog Stereo"},
      {"pci-0000", "Built-in Audio Analog Stereo"},
      {"alsa_input", nullptr},  // two devices' names hold it
      {"USB Audio CODEC", "USB Audio CODEC"},
  };
  for (const Pick& p : picks) {
    std::string match, error;
    const bool ok = audio::match_device_name(p.query, kNames, server, match, error, "input");
    EXPECT_EQ(ok, p.match != nullptr) << p.query;
    if (p.match) {
      EXPECT_EQ(match, p.match) << p.query;
    }
  }
  std::string match, error;
  EXPECT_FALSE(audio::match_device_name("alsa_input", kNames, server, match, error, "input"));
  EXPECT_EQ(error,
            "\"alsa_input\" fits several audio input devices: \"Built-in Audio Analog Stereo\", "
            "\"USB Audio CODEC Analog Stereo\"; give more of the name");
}

}  // namespace
