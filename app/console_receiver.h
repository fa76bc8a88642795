#pragma once
// The receive tape in the console (with --rx-device): the capture device's
// audio painted on the terminal beside the transmit screen, below it when the
// terminal has the rows, else instead of it while F10 says so. The transmit
// loop does not know it is there: the tape's keys and F10 are taken before
// they reach the console's type-ahead (the console has no use for them), and
// the capture is read between the chunks of the clock's waits, after the
// chunk has gone to the sound card, so no transmitted sample waits for it or
// changes.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/device_source.h"
#include "platform/keyboard.h"
#include "platform/sample_clock.h"
#include "platform/terminal/terminal_view.h"
#include "receive/tape/tape.h"

class ConsoleReceiver final : public platform::TickListener, public platform::KeyTap {
 public:
  // `view` shows the tape. The keys reach it as they come: the console's
  // keys are collected on every tick of the clock.
  ConsoleReceiver(platform::TerminalView& view, const receive::RxSetting& setting, receive::Tape::Choice choice);

  // Starts capturing from the named input (a device that cannot be had yet
  // is said on the tape and taken when it comes), and puts its keys in front
  // of the tap installed now.
  void start(const std::string& rx_device);
  // The transmitter as the tape shows it while it stands in for the screen:
  // keyed or not, and what is still to be sent.
  void show_transmitter(bool keyed, const std::string& buffer);

  void on_tick() override;
  bool take(uint16_t code) override;

  receive::Tape& tape() { return tape_; }
  // Another taker of the received audio at the tape's rate (a decoder, whose
  // text may go to tape().set_text_line()).
  void add_sink(platform::AudioSink* sink) { sinks_.push_back(sink); }

 private:
  platform::TerminalView& view_;
  platform::KeyTap* next_ = nullptr;
  receive::Tape tape_;
  audio::DeviceSource source_;
  std::vector<int16_t> buf_;
  std::vector<platform::AudioSink*> sinks_;
  bool keyed_ = false;
  std::string buffer_;
};
