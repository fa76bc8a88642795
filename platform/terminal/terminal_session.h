#pragma once
// The real terminal: taken over for the screen and the keyboard at start-up,
// and handed back as it was on every way out.
#include <cstdio>
#include <string>

#include "platform/text_screen.h"

namespace platform {

// True when standard input and standard output are both a terminal.
bool is_terminal();

// Takes the terminal over (UTF-8 locale, keys one at a time without echo,
// Esc at once, Ctrl-S/Ctrl-Q/Ctrl-\/Ctrl-Z arriving as keys, Ctrl-C a stop).
// Installs the signal handlers first, so that the terminal library does not
// put its own in their place, registers restore_terminal() as a cleanup, and
// hands the terminal back over a stop of job control (and takes it again,
// redrawn, when the program continues). On failure returns false with a
// one-line cause.
bool start_terminal(std::string& error);
// The same on given streams that stand for a terminal of the given type (a
// benchmark's file): the screen and keys only, no signal handlers, no cleanup.
bool start_terminal_on(std::FILE* out, std::FILE* in, const char* type, std::string& error);
bool terminal_started();
// Whether the terminal shows UTF-8; without it, characters beyond ASCII are
// drawn as '?'.
bool terminal_utf8();

// Draws every cell anew at the next refresh: another process (the PTT
// guard) has written over the screen. Nothing before start_terminal().
void repaint_terminal();

// Gives the terminal back as it was (safe to call at any time, any number of
// times).
void restore_terminal();

// The normal end: gives the terminal back, then prints the rows of the
// program's last screen down to the last one holding text (trailing blanks
// cut), so the closing line stays visible in the shell.
void end_terminal_session(const TextScreen& screen);

}  // namespace platform
