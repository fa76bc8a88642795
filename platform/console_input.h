#pragma once
// Console input of one whitespace-delimited token, typed with echo at the
// cursor and ended by Enter; Backspace edits the line. Tokens left on a line
// serve the next reads, as a formatted read of "%s" does.
// The line holds up to 256 characters; Backspace blanks the last one's cell,
// Esc takes back the whole line, Tab separates like a blank; extended keys are
// ignored; other control codes and bytes above 126 are kept in the token
// (shown as "?"). Input that ends in the middle of a line drops that line.
#include <cstddef>

namespace platform {

enum class TokenResult {
  kToken,     // a token of at most cap - 1 characters is in out
  kTooLong,   // a longer token was read and dropped; out holds ""
  kEnd,       // the input has ended: no token will come
};

TokenResult scan_token(char* out, size_t cap);
// Forgets a partly used line (tests).
void reset_console_input();

}  // namespace platform
