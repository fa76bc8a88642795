// The console's key dispatch: the fuzz bytes are the keys typed into
// console_main, any 16-bit codes in any order (F2, F3, F5, F8, Esc, Backspace,
// typing), with key code 0 as a pause until the program has sent something.
//
// Input: one byte of flags, a 16-bit length and that many bytes of message
// file, then the keys as 16-bit little-endian codes (at most kMaxKeys).
//   flags bit 0: a message file is there; bit 1: its name is MSG.TXT, not
//   msg.txt; bit 2: CALLSIGN.TXT holds a call sign (else the start-up asks,
//   and the first keys answer the prompt); bit 3: the floating bus (the
//   start-up reports no FM chip and takes a key), else bit 4: the emulated
//   chip, else the rig's silent stand-in for it; bit 5: no file can be
//   written; bit 6: the files are there but none can be opened.
// When the keys are used up, Esc comes once nothing waits to be sent, so every
// input ends; the tune-up ends at the next key or that Esc.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "fuzz/fuzz_rig.h"

namespace {

constexpr size_t kMaxKeys = 256;
constexpr size_t kMaxMessageBytes = 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::ConsoleRig rig;
  if (size < 3) return -1;  // not worth keeping: no flags, no length
  const uint8_t flags = data[0];
  size_t message_bytes = static_cast<size_t>(data[1] | data[2] << 8) % (kMaxMessageBytes + 1);
  data += 3;
  size -= 3;
  if (message_bytes > size) message_bytes = size;
  const std::string_view message(reinterpret_cast<const char*>(data), message_bytes);
  data += message_bytes;
  size -= message_bytes;

  std::vector<uint16_t> keys;
  for (size_t i = 0; i + 1 < size && keys.size() < kMaxKeys; i += 2)
    keys.push_back(static_cast<uint16_t>(data[i] | data[i + 1] << 8));

  using Bus = fuzz::ConsoleRig::Bus;
  rig.start(flags & 8 ? Bus::kFloating : flags & 16 ? Bus::kChip : Bus::kSilent, "X");
  if (flags & 1) rig.files.put(flags & 2 ? "MSG.TXT" : "msg.txt", message);
  if (flags & 4) rig.files.put(kCallsignFile, "G4ABC\n");
  rig.files.refuse_writes = flags & 32;
  rig.files.refuse_reads = flags & 64;
  rig.keys.reset(std::move(keys));

  const int status = console_main();
  // -1 only when the keys ended at the call sign prompt.
  fuzz::require(status == 1 || (status == -1 && (!(flags & 4) || (flags & 64))),
                "the console ends with 1, or -1 at the prompt");
  fuzz::require(std::memchr(callsign, '\0', kCallsignField) != nullptr, "callsign NUL-terminated in its field");
  fuzz::ConsoleRig::check_screen();
  if (status == 1) fuzz::ConsoleRig::check_shut_down();
  return 0;
}
