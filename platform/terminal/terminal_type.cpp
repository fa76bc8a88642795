#include "platform/terminal/terminal_type.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/terminal/terminal_session.h"

// Last: the terminal library's macros must not meet our names.
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>
#include <ncursesw/term.h>

namespace platform {

std::string unknown_terminal_message(const std::string& type) {
  return "cannot use the terminal of type '" + type + "': set TERM to your terminal's type (e.g. xterm-256color)";
}

bool terminal_usable(std::string& error) {
  if (!is_terminal()) {
    error = "standard input and output are not a terminal";
    return false;
  }
  const char* env = std::getenv("TERM");
  const std::string type = env ? env : "";
  // The description alone, without taking the terminal over: a refusal
  // leaves it untouched.
  int status = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &status) != OK) {
    error = unknown_terminal_message(type);
    return false;
  }
  const char* cup = tigetstr("cup");
  const bool places_cursor = cup != nullptr && cup != reinterpret_cast<char*>(-1);
  del_curterm(cur_term);
  if (!places_cursor) {
    error = "the terminal (TERM=" + type + ") cannot show the console: it cannot place the cursor";
    return false;
  }
  return true;
}

}  // namespace platform
