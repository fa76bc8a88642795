#pragma once
// The live tape: received audio in, a page of strips out, with its own
// receive setting and tuning keys. It takes audio at kTapeRateHz as a sink
// does and lays itself out in whatever area the terminal gives it.
//
// Keys (rx_keys.h): Up and Down move the band a tenth of a spacing, Home
// centres it on the strongest signal of the last kSearchSeconds, End puts it
// back on the grid, Left and Right change the speed setting, Ins the
// sideband, Del the text mode. The top line shows the band's edges in Hz (the
// grid's outer rows) and the setting.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/audio_sink.h"
#include "platform/terminal/terminal_pane.h"
#include "receive/rx_setting.h"
#include "receive/tape/tape_analyser.h"
#include "receive/tape/tape_gain.h"
#include "receive/tape/tape_page.h"

namespace receive {

class Tape final : public platform::AudioSink, public platform::TerminalPane {
 public:
  static constexpr int kSearchSeconds = 8;
  // A key's notice stays this long (of audio).
  static constexpr int kNoticeSeconds = 5;

  explicit Tape(const RxSetting& setting = {});

  // Audio at kTapeRateHz.
  void write(std::span<const int16_t> samples) override;

  // Acts on a receive key; false for any other key (left to its owner).
  bool handle_key(uint16_t key_code);
  const RxSetting& setting() const { return setting_; }
  void set_setting(const RxSetting& setting);

  // The state of the input, shown on the top line until it changes: a lost
  // capture device, the end of a file; empty while all is well.
  void set_input_state(const std::string& state);
  // The state of the reading under the tape, shown on the top line from now
  // on ("Decoder stopped: ..."); empty while it reads.
  void set_reader_state(const std::string& state);
  // A notice on the top line for kNoticeSeconds ("Audio input back: ...").
  void show_notice(const std::string& notice);
  // The keys the owner adds to the list ("Esc end", "F10 transmit").
  void set_key_help(const std::string& extra) { page_.set_key_help(extra); }
  // A line of text under the tape (what a decoder reads); the row is there
  // from the first call on.
  void set_text_line(const std::string& text) { page_.set_text_line(text); }

  void fit(int cols, int rows, const platform::TerminalStyle& style) override;
  const platform::CellGrid& cells() const override { return page_.cells(); }
  const TapePage& page() const { return page_; }

 private:
  void retune(const RxSetting& setting, const std::string& notice);
  void centre();
  void update_top_line();

  RxSetting setting_;
  TapeAnalyser analyser_;
  TapeGain gain_;
  TapePage page_;
  std::vector<TapeColumn> columns_;
  std::vector<int16_t> recent_;  // the last kSearchSeconds of audio, a ring
  size_t recent_pos_ = 0;
  bool recent_full_ = false;
  std::string input_state_, reader_state_, notice_;
  uint64_t notice_left_ = 0;  // samples
};

}  // namespace receive
