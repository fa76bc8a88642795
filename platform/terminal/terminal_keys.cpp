#include "platform/terminal/terminal_keys.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/delay.h"
#include "platform/shutdown.h"
#include "platform/terminal/key_translation.h"
#include "platform/terminal/terminal_session.h"

// Last: the terminal library's macros (getch, move, ...) must not meet our names.
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

namespace platform {
namespace {

// Ends the program as the terminal's hang-up does.
[[noreturn]] void terminal_lost() { exit_with_cleanup(128 + SIGHUP); }

bool hung_up() {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

void TerminalKeys::pump() {
  if (!terminal_started()) return;
  if (hung_up()) terminal_lost();
  // Only as many as the type-ahead can take: the rest waits in the terminal.
  RawKey raw[kTypeAhead];
  size_t n = 0;
  const size_t room = kTypeAhead - keys_waiting();
  while (n < room) {
    wint_t ch = 0;
    errno = 0;
    const int rc = get_wch(&ch);
    if (rc == ERR) {
      if (errno == EIO) terminal_lost();
      break;
    }
    // A resize is seen by the view, which measures the terminal itself.
    if (rc == KEY_CODE_YES && ch == KEY_RESIZE) continue;
    raw[n++] = RawKey{static_cast<uint32_t>(ch), rc == KEY_CODE_YES};
  }
  uint16_t codes[kTypeAhead];
  const size_t m = translate_keys(raw, n, codes);
  for (size_t i = 0; i < m; ++i) push_key(codes[i]);
}

bool TerminalKeys::wait_for_key() {
  for (;;) {
    pump();
    if (keys_waiting() > 0) return true;
    delay(kWaitStepMs);
  }
}

}  // namespace platform
