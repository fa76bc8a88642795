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

// A sound server's own names ("txsink") stand for the same devices as SDL's
// descriptions; a device that both its names fit is one device, not two.
TEST(DeviceNames, ServerNamesCountAsNames) {
  const std::vector<std::string> names = {"TX_Sink", "USB Audio CODEC Analog Stereo", "Built-in Audio"};
  const std::vector<std::string> server = {"txsink", "alsa_output.usb-C-Media_USB_Audio-00.analog-stereo", ""};
  const Pick picks[] = {
      {"txsink", "TX_Sink"},                  // the server's name, whole
      {"TX_Sink", "TX_Sink"},                 // the description, whole
      {"TXSINK", "TX_Sink"},
      {"alsa_output.usb-C-Media_USB_Audio-00.analog-stereo", "USB Audio CODEC Analog Stereo"},
      {"c-media", "USB Audio CODEC Analog Stereo"},  // a part of the server's name
      {"usb", "USB Audio CODEC Analog Stereo"},      // a part of both its names: one device
      {"analog", "USB Audio CODEC Analog Stereo"},
      {"sink", "TX_Sink"},
      {"audio", nullptr},  // a part of two devices' names
      {"hdmi", nullptr},
  };
  for (const Pick& p : picks) {
    std::string match, error;
    const bool ok = audio::match_device_name(p.query, names, match, error, server);
    EXPECT_EQ(ok, p.match != nullptr) << p.query << ": " << error;
    if (p.match) {
      EXPECT_EQ(match, p.match) << p.query;
    }
  }
  std::string match, error;
  ASSERT_FALSE(audio::match_device_name("hdmi", names, match, error, server));
  EXPECT_EQ(error,
            "no audio output device is called \"hdmi\"; the devices are \"TX_Sink\" (txsink), \"USB Audio CODEC "
            "Analog Stereo\" (alsa_output.usb-C-Media_USB_Audio-00.analog-stereo), \"Built-in Audio\"");
  ASSERT_FALSE(audio::match_device_name("audio", names, match, error, server));
  EXPECT_EQ(error,
            "\"audio\" fits several audio output devices: \"USB Audio CODEC Analog Stereo\" "
            "(alsa_output.usb-C-Media_USB_Audio-00.analog-stereo), \"Built-in Audio\"; give more of the name");
}

}  // namespace
