#pragma once
// The live tape: received audio in, a page of strips out, with its own
// receive setting and tuning keys. It takes audio at kTapeRateHz as a sink
// does and lays itself out in whatever area the terminal gives it.
//
// The setting is found per transmission by the reading under the tape
// (DecoderSink), and the tape follows what was found; or it is locked, and
// the reading looks for that setting alone.
//
// Keys (rx_keys.h): Up and Down move the band a tenth of a spacing, Home
// centres it on the strongest signal of the last kSearchSeconds, End puts it
// back on the grid (the receive tone base), Left and Right change the speed
// setting, Ins the sideband, Del the text mode (each locks the setting, from
// the one shown), Ctrl-R lets it be found again; Ctrl-P and Ctrl-N scroll the
// decoded lines, Ctrl-T saves the tape's picture as a PNG; Ctrl-U and Ctrl-D
// step the brightness, Ctrl-K and Ctrl-Y the contrast; Ctrl-F switches the
// automatic frequency control (tape_afc.h) on or off. The top line shows the
// band's edges in Hz (the grid's outer rows), the setting and the offset from
// the receive grid (the one the AFC follows), whether the setting is found or
// locked, and whether the AFC is on.
//
// With the AFC on, the band follows the signal's drift column by column; a
// manual tune (Up, Down, Home, End) puts it where the operator says and the
// AFC goes on from there, after a pause of kAfcHoldSeconds for Up and Down
// so that it does not pull the band back between two presses. The offset the
// reading found (where a transmission began) moves the band when it is new:
// half a spacing or more from the one found before, or in another setting;
// in between the AFC tracks finer than the reading reports. The reading
// itself keeps searching where the operator tuned (wanted()).
#include <cmath>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio_sink.h"
#include "platform/terminal/terminal_pane.h"
#include "receive/rx_setting.h"
#include "receive/tape/rx_keys.h"
#include "receive/tape/rx_lines.h"
#include "receive/tape/tape_afc.h"
#include "receive/tape/tape_analyser.h"
#include "receive/tape/tape_gain.h"
#include "receive/tape/tape_page.h"

namespace receive {

class Tape final : public platform::AudioSink, public platform::TerminalPane {
 public:
  static constexpr int kSearchSeconds = 8;
  // A key's notice stays this long (of audio).
  static constexpr int kNoticeSeconds = 5;
  // Audio kept for the picture (Ctrl-T): more than a page of strips shows.
  static constexpr int kPictureSeconds = 180;
  static constexpr int kPictureLeastSeconds = 60;
  static constexpr int kAfcHoldSeconds = 4;
  // The AFC moves the band in steps of this part of a spacing at least.
  static constexpr double kAfcStepSpacings = 1.0 / 25;

  enum class Choice { kFound, kLocked };
  enum class Afc { kOn, kOff };
  explicit Tape(const RxSetting& setting = {}, Choice choice = Choice::kLocked, Afc afc = Afc::kOn);

  // Audio at kTapeRateHz.
  void write(std::span<const int16_t> samples) override;

  // Acts on a receive key; false for any other key (left to its owner).
  bool handle_key(uint16_t key_code);
  // The setting shown and analysed: the locked one, or the last one found.
  const RxSetting& setting() const { return setting_; }
  // Locks this setting.
  void set_setting(const RxSetting& setting);
  // The brightness, contrast (each kept within its steps) and palette.
  void set_look(const TapeLook& look);
  const TapeLook& look() const { return page_.look(); }
  bool locked() const { return locked_; }
  bool afc_on() const { return afc_on_; }
  void set_afc(bool on);
  // What the reading looks for: the setting when locked (else its tone base
  // alone counts), and the band as the operator tuned it (offset_hz).
  RxSetting wanted() const;
  // A setting found by the reading, its offset from the receive grid: the
  // tape follows it unless the setting is locked.
  void follow(const RxSetting& found);

  // The decoded lines, the newest on the text line, the others in the
  // scroll-back; each headed by its time as `time` counts it. `provisional`
  // (read early, not yet decided) shows dim after the newest line's text,
  // or on the text line alone when it `starts_line` a transmission (the
  // newest line going to the scroll-back meanwhile).
  void set_lines(const std::deque<RxLine>& lines, LineTime time, const std::string& provisional = "",
                 bool starts_line = false);
  // Ctrl-T: where the picture goes, by the UTC time (seconds since 1970) it
  // is taken at; the default names it mthell-YYYYMMDD-HHMMSSZ.png here.
  void set_picture_clock(std::function<double()> utc_now) { utc_now_ = std::move(utc_now); }
  // Paints the audio of what the tape shows (the last kPictureLeastSeconds
  // at least) into a PNG; false with why.
  bool save_picture(const std::string& path, std::string& error) const;
  // The picture's name at this UTC time.
  static std::string picture_name(double utc_s);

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
  // The transmitter on the top line (TapePage::set_transmit).
  void set_transmit(bool keyed, const std::string& buffer) { page_.set_transmit(keyed, buffer); }
  // A line of text under the tape (what a decoder reads); the row is there
  // from the first call on.
  void set_text_line(const std::string& text) { page_.set_text_line(text); }

  void fit(int cols, int rows, const platform::TerminalStyle& style) override;
  const platform::CellGrid& cells() const override { return page_.cells(); }
  const TapePage& page() const { return page_; }

 private:
  void retune(const RxSetting& setting, const std::string& notice);
  void manual_tune(const RxSetting& setting, const std::string& notice, bool hold);
  void take_afc(const TapeColumn& column);
  void lock(const RxSetting& setting);
  void centre();
  void take_picture();
  void step_look(RxAction action);
  std::vector<int16_t> recent_audio(size_t most) const;
  void update_top_line();

  RxSetting setting_;
  bool locked_ = true;
  double tuning_hz_ = 0;  // the band as the operator tuned it
  std::function<double()> utc_now_;
  TapeAnalyser analyser_;
  TapeGain gain_;
  TapeAfc afc_;
  bool afc_on_ = true;
  double afc_pending_hz_ = 0;    // corrections not yet a step
  uint64_t afc_hold_left_ = 0;   // samples
  double last_found_hz_ = NAN;   // the offset the reading found last taken
  TapePage page_;
  std::vector<TapeColumn> columns_;
  std::vector<int16_t> recent_;  // the last kPictureSeconds of audio, a ring
  size_t recent_pos_ = 0;
  bool recent_full_ = false;
  std::string input_state_, reader_state_, notice_;
  uint64_t notice_left_ = 0;  // samples
};

}  // namespace receive
