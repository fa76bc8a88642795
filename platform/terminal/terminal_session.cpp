#include "platform/terminal/terminal_session.h"

#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/shutdown.h"
#include "platform/signals.h"
#include "platform/stop_watcher.h"
#include "platform/terminal/colour_pairs.h"
#include "platform/terminal/terminal_type.h"

// Last: the terminal library's macros (getch, move, ...) must not meet our names.
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

namespace platform {
namespace {

SCREEN* session = nullptr;
bool utf8 = false;

// The line discipline's control characters that would take keys away from
// the program: flow control (Ctrl-S, Ctrl-Q), quit (Ctrl-\, which would end
// it without giving the terminal back) and suspend (Ctrl-Z, which would stop
// the signal mid-character). Ctrl-C stays a stop.
void free_control_keys() {
  termios t{};
  if (tcgetattr(STDIN_FILENO, &t) != 0) return;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
  t.c_cc[VQUIT] = _POSIX_VDISABLE;
  t.c_cc[VSUSP] = _POSIX_VDISABLE;
  tcsetattr(STDIN_FILENO, TCSANOW, &t);
  def_prog_mode();  // keep these when the terminal library restores its mode
}

// A stop hands the terminal back as it was found, the shell's; on continuing
// the program takes it again and draws every cell anew, since anything may
// have been written over it meanwhile.
class TerminalPause final : public PauseHook {
 public:
  void before_pause() override {
    if (!session) return;
    endwin();
    std::fflush(stdout);
  }
  int after_pause() override {
    if (!session) return 0;
    reset_prog_mode();
    clearok(curscr, TRUE);
    refresh();
    return 0;
  }
};

TerminalPause terminal_pause;

// The terminal library on the streams: keys one at a time without echo, read
// as they come.
bool open_session(std::FILE* out, std::FILE* in, const char* type, std::string& error) {
  std::setlocale(LC_ALL, "");
  utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  session = newterm(type, out, in);
  if (!session) {
    const char* term = type ? type : std::getenv("TERM");
    error = unknown_terminal_message(term ? term : "");
    return false;
  }
  set_term(session);
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  // The library's own reading of key sequences stays off: it would wait for
  // the rest of one inside each read, and it knows only the sequences of the
  // terminal's description. The keys are translated as they are read, with
  // time (terminal_keys.cpp).
  keypad(stdscr, FALSE);
  nodelay(stdscr, TRUE);
  forget_colour_pairs();  // pairs belong to a session
  if (has_colors()) start_color();
  return true;
}

}  // namespace

bool start_terminal_on(std::FILE* out, std::FILE* in, const char* type, std::string& error) {
  if (session) return true;
  return open_session(out, in, type, error);
}

bool is_terminal() { return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1; }

bool start_terminal(std::string& error) {
  if (session) return true;
  if (!terminal_usable(error)) return false;
  install_signal_handlers();
  if (!open_session(stdout, stdin, nullptr, error)) return false;
  free_control_keys();
  register_cleanup(restore_terminal);
  add_pause_hook(&terminal_pause);
  return true;
}

void repaint_terminal() {
  if (!session) return;
  clearok(curscr, TRUE);
}

bool terminal_started() { return session != nullptr; }
bool terminal_utf8() { return utf8; }

void restore_terminal() {
  if (!session) return;
  endwin();
  delscreen(session);
  session = nullptr;
  std::fflush(stdout);
}

void end_terminal_session(const TextScreen& screen) {
  restore_terminal();
  int last = 0;
  std::string rows[TextScreen::kRows];
  for (int r = 1; r <= TextScreen::kRows; ++r) {
    std::string line;
    int used = 0;  // cells up to the last one holding a character
    for (int c = 1; c <= TextScreen::kCols; ++c) {
      const uint8_t ch = screen.cell(c, r).ch;
      if (ch != ' ' && ch != 0 && ch != 0xFF) used = c;
    }
    for (int c = 1; c <= used; ++c) {
      const char32_t cp = cp437_to_unicode(screen.cell(c, r).ch);
      if (utf8 || cp < 0x80) append_utf8(line, cp); else line += '?';
    }
    if (used > 0) last = r;
    rows[r - 1] = std::move(line);
  }
  for (int r = 1; r <= last; ++r) std::printf("%s\n", rows[r - 1].c_str());
  std::fflush(stdout);
}

}  // namespace platform
