#pragma once
// The sound card a keyed transmitter plays on: a private PulseAudio server
// with one null sink, which every program a test starts from now on finds
// (PULSE_SERVER). A keying run needs a card; without one it keys nothing.
#include <memory>
#include <string>
#include <vector>

#include "live_audio/device_pulse_server.h"

namespace ptt_test {

inline const device_test::NullSink kTestCard{"mthell_ptt_card", "PTT Test Card", 48000};

// The started server, or nullptr with the reason.
inline std::unique_ptr<device_test::PulseServer> start_test_card(std::string& why) {
  auto server = std::make_unique<device_test::PulseServer>(std::vector<device_test::NullSink>{kTestCard});
  if (!server->start(why)) return nullptr;
  server->use_in_this_process();
  return server;
}

}  // namespace ptt_test
