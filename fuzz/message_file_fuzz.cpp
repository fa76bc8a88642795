// The message file (F8): the fuzz bytes are msg.txt; the console loads it on
// <F8>, sends the buffer until it is empty, then the operator presses Esc.
// A silent stand-in answers the ports; MTHELL_FUZZ_CHIP=1 runs it with the
// emulated chip.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "fuzz/fuzz_rig.h"
#include "platform/keyboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::ConsoleRig rig;
  static const fuzz::ConsoleRig::Bus bus = fuzz::bus_from_environment();
  rig.start(bus, "G4ABC");
  rig.files.put("msg.txt", std::string_view(reinterpret_cast<const char*>(data), size));
  rig.keys.reset({platform::key::kF8});
  fuzz::require(console_main() == 1, "the console ends with status 1");
  // The Esc came only once the whole buffer had gone.
  fuzz::require(rig.keys.escs_typed == 1, "one Esc, typed when the buffer was empty");
  fuzz::ConsoleRig::check_screen();
  fuzz::ConsoleRig::check_shut_down();
  return 0;
}
