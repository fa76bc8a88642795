#pragma once
// Keys typed from a script instead of a keyboard, on the program's own clock.
//
// Syntax: a character types itself (US layout key codes); line breaks are
// ignored. In angle brackets, names are matched without regard to case:
//   <F1> ... <F12>  <S-F1> ... <S-F12> (Shift)  <Esc>  <BS>  <Enter>  <Tab>
//   <Up> <Down> <Left> <Right> <Home> <End> <PgUp> <PgDn> <Ins> <Del>
//   <0xHHHH>    any 16-bit key code (1 to 4 hex digits, not 0)
//   <<          a literal '<'
//   <wait MS>   the following keys are typed MS ms of program time later
//               than the one before them; waits add up
//   <snap>      appends the screen to the snap output
//
// Times are program time (platform::elapsed_ms(), from the program's start):
// an entry's time is the sum of the waits before it. A key is typed at the first
// look for keys at or after its time. A snap waits, besides its time, until
// every key before it has been typed and read from the type-ahead, so it shows
// the screen as the program left it when it next looked for keys after
// handling them; one look takes at most one snap, and keys behind a snap wait
// until it is taken. A wait at the very end keeps the script running until
// its time has come.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard.h"
#include "platform/text_screen.h"

namespace platform {

class KeyScript final : public KeySource {
 public:
  enum class Kind : uint8_t { kKey, kSnap, kIdle };
  struct Event {
    uint64_t at_ms;
    Kind kind;
    uint16_t code;  // kKey only
  };

  // Parses a whole script. On a bad entry returns false and sets error to
  // "LINE:COLUMN: what is wrong" (both from 1); the script is then empty.
  bool parse(std::string_view text, std::string& error);
  // Reads and parses a file, "-" for standard input; errors begin with the path.
  bool load(const std::string& path, std::string& error);

  // Where snaps go (the screen of `screen` is dumped); nullptr drops them.
  void set_snap_output(std::FILE* out, const TextScreen* screen = &platform::screen());
  // Snaps that dump something other than the text screen (the receive tape).
  void set_snap_output(std::FILE* out, std::function<void(std::FILE*)> dump);
  // The system's reason a snap could not be written ("No space left on
  // device"), empty while all is well; no snap is written after it.
  const std::string& snap_error() const { return snap_error_; }

  void pump() override;
  // Types the keys whose time has come, up to the next snap.
  void collect() override;
  // Lets program time run on (platform::delay, at most 60 s a step) to the
  // next key and types it; false once the script is done.
  bool wait_for_key() override;
  // A done script, asked while the type-ahead is empty, types one Esc, so it
  // ends as an operator ends a session.
  void set_waiting_for_keys(bool waiting) override;

  bool exhausted() const { return next_ >= events_.size(); }
  bool has_snaps() const;
  const std::vector<Event>& events() const { return events_; }
  size_t snaps_taken() const { return snaps_taken_; }

 private:
  std::vector<Event> events_;
  size_t next_ = 0;
  std::FILE* snap_out_ = nullptr;
  const TextScreen* snap_screen_ = nullptr;
  std::function<void(std::FILE*)> snap_dump_;
  size_t snaps_taken_ = 0;
  std::string snap_error_;

  void take_snap();
};

}  // namespace platform
