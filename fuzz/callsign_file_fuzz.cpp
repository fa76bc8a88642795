// The call sign file: the fuzz bytes are CALLSIGN.TXT. getcs() reads it over a
// known call sign; then callsign_startup() runs from no call sign with an
// operator who types a valid one if asked. The field always ends in a NUL
// within its 10 bytes; it holds the file's first token when that fits, else
// what was there before; the prompt comes only when the file gives none.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_rig.h"

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool has_printable_ascii(const std::string& s) {
  for (const char c : s)
    if (c > ' ' && c < 127) return true;
  return false;
}

// The first whitespace-delimited token of a text file as the platform reads
// it: carriage returns dropped, Ctrl-Z the end. Empty when there is none.
std::string first_token(std::string_view file) {
  std::string token;
  for (char c : file) {
    if (c == '\r') continue;
    if (c == 26) break;
    if (is_space(c)) {
      if (!token.empty()) break;
      continue;
    }
    token += c;
  }
  return token;
}

void require_terminated() {
  fuzz::require(std::memchr(callsign, '\0', kCallsignField) != nullptr, "callsign NUL-terminated in its 10 bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::ConsoleRig rig;
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const std::string token = first_token(file);
  // A token with no printable ASCII character before its first NUL byte would
  // be a call sign that goes out as nothing: not used.
  const bool fits = has_printable_ascii(std::string(token.c_str())) && token.size() < static_cast<size_t>(kCallsignField);
  // A NUL later inside the token ends the stored string there.
  const std::string stored = fits ? std::string(token.c_str()) : std::string("PA0XYZ");

  rig.start(fuzz::ConsoleRig::Bus::kSilent, "PA0XYZ");
  rig.files.put(kCallsignFile, file);
  getcs();
  require_terminated();
  fuzz::require(stored == callsign, "getcs stores the first token when it fits, else keeps the call sign");

  rig.start(fuzz::ConsoleRig::Bus::kSilent, "X");
  rig.files.put(kCallsignFile, file);
  rig.keys.reset(fuzz::keys_for("g4abc\r"));
  fuzz::require(callsign_startup() == 1, "the start-up gets a call sign");
  require_terminated();
  const bool usable = fits && std::string(token.c_str()) != "X";
  const bool asked = rig.keys.exhausted();
  fuzz::require(asked == !usable, "the prompt comes exactly when the file gives no call sign");
  if (asked) {
    fuzz::require(std::strcmp(callsign, "G4ABC") == 0, "the typed call sign, upper-cased");
    const std::string* saved = rig.files.find(kCallsignFile);
    fuzz::require(saved && *saved == "G4ABC\n", "the typed call sign is saved with its line end");
  } else {
    fuzz::require(token.c_str() == std::string(callsign), "the file's call sign is taken as it is");
  }
  return 0;
}
