#include "console/callsign.h"

#include <cstring>

#include "platform/console_input.h"
#include "platform/keyboard.h"
#include "platform/text_file.h"
#include "platform/text_screen.h"

namespace {

void report_file_error(const char* message) {
  platform::printf("%s\n", message);
  platform::printf("Press any key to return   :");
  (void)platform::getch();
}

constexpr const char* kCannotOpen = "Cannot open file CALLSIGN.TXT";
constexpr const char* kCannotWrite = "Cannot write file CALLSIGN.TXT";

// A call sign goes out as text: a token with no printable ASCII character in
// it (bytes above 127 only, or control characters) would go out as nothing.
bool has_printable_ascii(const char* token) {
  for (const char* p = token; *p; ++p)
    if (*p > ' ' && *p < 127) return true;
  return false;
}

char run_callsign[kCallsignField] = "";
char default_callsign[kCallsignField] = "";

void copy_callsign(char* to, const char* from) {
  std::strncpy(to, from, kCallsignField - 1);
  to[kCallsignField - 1] = '\0';
}

// ASCII only: the locale must not make a byte above 127 a letter.
bool is_callsign_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '/';
}

}  // namespace

void getcs() {
  platform::TextFile* in = platform::text_open(kCallsignFile, "rt");
  if (!in) {
    report_file_error(kCannotOpen);
    return;
  }
  char token[kCallsignField];
  bool too_long = false;
  // A file holding no token leaves the call sign as it was; so does one whose
  // token is longer than the field, which is never stored past it, and one
  // with no printable ASCII character before its first NUL byte, which would
  // leave a call sign that counts as known and goes out as nothing.
  if (platform::text_scan_token(in, token, sizeof token, &too_long) == 1 && !too_long && has_printable_ascii(token))
    std::strcpy(callsign, token);
  platform::text_close(in);
}

void savecs() {
  platform::TextFile* out = platform::text_open(kCallsignFile, "wt");
  if (!out) {
    report_file_error(kCannotOpen);
    return;
  }
  platform::text_write(out, callsign);
  platform::text_write(out, "\n");
  // The new file takes the name only once it holds the whole line: a save
  // that fails leaves the old file as it was, and this run keeps the entry.
  if (!platform::text_close(out)) {
    report_file_error(kCannotWrite);
    return;
  }
  getcs();
}

bool validate_callsign(char* entry) {
  for (char* p = entry; *p; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    if (!is_callsign_char(*p)) return false;
  }
  return true;
}

void set_run_callsign(const char* call) { copy_callsign(run_callsign, call); }
void set_default_callsign(const char* call) { copy_callsign(default_callsign, call); }

int callsign_startup() {
  if (run_callsign[0] != '\0') {
    std::strcpy(callsign, run_callsign);
    return 1;
  }
  if (platform::file_exists(kCallsignFile)) getcs();
  if (std::strcmp(callsign, "X") == 0 && default_callsign[0] != '\0') std::strcpy(callsign, default_callsign);
  if (std::strcmp(callsign, "X") != 0) return 1;
  for (;;) {
    platform::clrscr();
    platform::gotoxy(10, 20);
    platform::printf("Input Call Sign (figs, Lets or '/')     :");
    char entry[kCallsignField];
    const platform::TokenResult r = platform::scan_token(entry, sizeof entry);
    if (r == platform::TokenResult::kEnd) return 0;
    // An entry too long for the field is rejected like an invalid one.
    if (r == platform::TokenResult::kTooLong) continue;
    const bool valid = validate_callsign(entry);
    std::strcpy(callsign, entry);
    if (valid) break;
  }
  savecs();
  return 1;
}
