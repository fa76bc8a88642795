#include "app/console_receiver.h"

ConsoleReceiver::ConsoleReceiver(platform::TerminalView& view, const receive::RxSetting& setting,
                                 receive::Tape::Choice choice)
    : view_(view), tape_(setting, choice) {}

void ConsoleReceiver::show_transmitter(bool keyed, const std::string& buffer) {
  keyed_ = keyed;
  buffer_ = buffer;
}

void ConsoleReceiver::start(const std::string& rx_device) {
  source_.open(rx_device, receive::kTapeRateHz);
  (void)source_.take_message();  // the tape shows the state
  tape_.set_input_state(source_.problem());
  view_.attach_pane(&tape_);
  next_ = platform::installed_key_tap();
  platform::install_key_tap(this);
}

void ConsoleReceiver::on_tick() {
  const bool alone = view_.pane_alone();
  tape_.set_key_help(alone ? "F10 transmit" : "");
  // In place of the screen the tape carries its TX mark and the buffer.
  tape_.set_transmit(alone && keyed_, alone ? buffer_ : "");
  buf_.clear();
  source_.read(buf_);
  // A loss stays on the tape's top line while it lasts; the return is said a while.
  const std::string message = source_.take_message();
  tape_.set_input_state(source_.problem());
  if (!message.empty() && source_.problem().empty()) tape_.show_notice(message);
  if (buf_.empty()) return;
  tape_.write(buf_);
  for (platform::AudioSink* sink : sinks_) sink->write(buf_);
}

bool ConsoleReceiver::take(uint16_t code) {
  if (code == platform::key::kF10) {
    view_.show_pane(!view_.pane_wanted());
    return true;
  }
  if (tape_.handle_key(code)) return true;
  return next_ && next_->take(code);
}
