#pragma once
// The status row below the 80x25 screen (where the terminal has a 26th row):
// the sound card, the level, our call sign, the other station's call, the
// contact logged last, the transmit setting, how the transmitter is keyed,
// the rig's dial frequency, the time the buffer still needs on the air, and
// the abort key; the time since our call sign went out and the repeating CQ
// (app/operating_status.h). Its facts are looked at on every tick; the row is
// laid out again only when one of them has changed, and drawn only when its
// text has.
#include <cstdint>
#include <string>

#include "platform/sample_clock.h"

struct StatusFacts {
  std::string device;      // empty: no sound card
  double level_db = 0;
  std::string callsign;    // "X": none yet
  std::string other_call;  // empty: none
  std::string keying;      // "VOX", "PTT hamlib", ...
  int speed = 1;           // the transmit setting: speed setting, LSB Mode, Big Text Mode
  bool lsb = false;
  bool big = false;
  uint32_t buffer_ms = 0;
  bool cw_id = false;      // the CW identification is under way
  std::string id_age{};    // beside our call sign: since it went out (empty: say nothing)
  std::string cq{};        // the repeating CQ, in place of the time to send (empty: none)
  uint64_t dial_hz = 0;    // the rig's dial frequency; 0: not known
  std::string last_logged{};  // the call of the contact logged last; empty: none

  bool operator==(const StatusFacts&) const = default;
};

// The row's text, at most `width` characters (the terminal's, 80 or more); a
// long device name is shortened so that the abort key always shows.
std::string status_text(const StatusFacts& facts, size_t width = 80);

class StatusLine final : public platform::TickListener {
 public:
  // The identification is marked due `id_interval_min` minutes after our
  // call sign went out, when we transmitted since (0: never).
  StatusLine(std::string device, std::string keying, double id_interval_min = 10)
      : device_(std::move(device)), keying_(std::move(keying)), id_interval_min_(id_interval_min) {}
  void on_tick() override;

 private:
  std::string device_;
  std::string keying_;
  double id_interval_min_;
  // What the row shows now, and at which width.
  StatusFacts shown_;
  bool shown_due_ = false;
  int shown_width_ = 0;
};
