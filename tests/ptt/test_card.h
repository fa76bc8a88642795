#pragma once
// The sound card a keyed transmitter plays on: a private PulseAudio server
// with one null sink, which every program the test starts while it lives
// finds (PULSE_SERVER). A keying run needs a card; without one it keys
// nothing.
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "live_audio/device_pulse_server.h"

namespace ptt_test {

inline const device_test::NullSink kTestCard{"mthell_ptt_card", "PTT Test Card", 48000};

class TestCard {
 public:
  TestCard() = default;
  TestCard(const TestCard&) = delete;
  TestCard& operator=(const TestCard&) = delete;
  ~TestCard() {
    if (server_) ::unsetenv("PULSE_SERVER");
  }

  // Starts the server; false with the reason when it cannot be had here.
  bool start(std::string& why) {
    server_ = std::make_unique<device_test::PulseServer>(std::vector<device_test::NullSink>{kTestCard});
    if (!server_->start(why)) {
      server_.reset();
      return false;
    }
    server_->use_in_this_process();
    return true;
  }

  // The server behind the card, to kill and start again.
  device_test::PulseServer& server() { return *server_; }

 private:
  std::unique_ptr<device_test::PulseServer> server_;
};

}  // namespace ptt_test
