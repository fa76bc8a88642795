#pragma once
// "TX" at the top right while a signal is under way when nothing here keys
// the rig (VOX, or none): the same mark and the same timing as a keyed rig
// with no lead, tail or hang, so it goes once the last tone has died away
// and the audio queued ahead of the sound card has played.
#include <memory>

#include "platform/ptt/ptt_driver.h"
#include "platform/ptt/ptt_keyer.h"
#include "platform/ptt/tx_mark.h"
#include "platform/sample_clock.h"
#include "platform/transmitter.h"

class VoxMark final : public platform::Transmitter, public platform::TickListener {
 public:
  VoxMark(const platform::SampleClock& clock, int latency_ms);

  void begin_signal() override;
  void end_signal() override;
  void abort_signal() override;
  void on_tick() override;

 private:
  // The rig keys itself: switching is only noted.
  class Nothing final : public ptt::PttDriver {
   public:
    bool open(std::string&) override { return true; }
    bool set_ptt(bool, std::string&) override { return true; }
    void close() override {}
  };

  void update();

  Nothing nothing_;
  ptt::PttKeyer keyer_;
  ptt::TxMark mark_;
};
