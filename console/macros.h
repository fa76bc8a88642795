#pragma once
// The macro keys: F1, F11, F12 (which the console does not use; F10 belongs
// to the receive view) and Shift+F1 to Shift+F12. A macro's text goes into
// the transmit buffer like typed text, with the typing limit, its tags
// replaced as the key is pressed:
//   <MYCALL>     our call sign
//   <CALL>       the other station's call (Tab), nothing while none is set
//   <UTC>        the time of day in UTC, HHMM
//   <DATE>       the date in UTC, YYYY-MM-DD
//   <FILE:path>  the file's text, read as the message file is
//   <CWID>       the CW identification, sent once the text before it has gone
// Anything else in angle brackets is sent as it stands.
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int kMacroKeys = 15;

// In the transmit buffer: the CW identification's place. Ctrl-Z never gets
// there otherwise: typing adds printable characters only, and a text file's
// reading ends at a Ctrl-Z.
inline constexpr char kCwidMark = 26;

// The key code and the name ("F1", "S-F1") of macro key 0 to 14.
uint16_t macro_key_code(int slot);
const char* macro_key_name(int slot);
// The macro key of a key code, or -1.
int macro_slot(uint16_t code);

void set_macro(int slot, std::string_view text);
const std::string& macro_text(int slot);

// The tags of a text that are not known, each once, as written and
// separated by blanks ("<FOO> <BAR>"); empty when all are known.
std::string unknown_macro_tags(std::string_view text);

// Appends the expanded macro to the buffer as typing does, up to the typing
// limit. Returns the characters stored.
int send_macro(int slot, char* pword);

// What the last macros sent have to say, once each ("macro F1: no file
// reply.txt, <FILE:reply.txt> added nothing"), then empty.
std::string take_macro_notice();
