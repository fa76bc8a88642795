// The terminal's keyboard input: the fuzz bytes are what the terminal
// delivers, in pairs of a gap (milliseconds since the previous character, 0
// for the same read) and a character (its code point), fed to the key
// translator with a look at the time after each read, as the program does on
// every tick. The translator holds some descriptions' sequences too.
// Properties: a report gives at most one key code, and no code is 0; once the
// escape delay has passed after the last character nothing is held; input
// without an Esc gives each character's own code.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_rig.h"
#include "platform/terminal/key_translation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::KeyTranslator t;
  t.add_sequence("\x1bOv", 0x4100);
  t.add_sequence("\x1b" "A", 0x4800);
  t.add_sequence("\x1b[25~", 0x5600);
  uint64_t now = 0;
  size_t fed = 0;
  bool esc = false;
  std::vector<uint16_t> alone;
  for (size_t i = 0; i + 1 < size; i += 2) {
    now += data[i];
    const uint32_t ch = data[i + 1];
    esc = esc || ch == 27;
    t.feed(platform::RawKey{ch, false}, now);
    t.expire(now);
    ++fed;
    if (const uint16_t code = platform::translate_key(platform::RawKey{ch, false})) alone.push_back(code);
  }
  t.expire(now + platform::KeyTranslator::kEscapeDelayMs);
  fuzz::require(!t.holding(), "nothing is held once the escape delay has passed");
  fuzz::require(t.ready() <= fed, "a report gives at most one key code");
  std::vector<uint16_t> codes;
  for (uint16_t code = 0; t.next(code);) {
    fuzz::require(code != 0, "no key code is 0");
    codes.push_back(code);
  }
  if (!esc) fuzz::require(codes == alone, "without an Esc every character is its own key");
  return 0;
}
