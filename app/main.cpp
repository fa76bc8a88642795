#include "app/program.h"
#include "platform/process_setup.h"
#include "platform/ptt/ptt_guard.h"

int main(int argc, char** argv) {
  // This executable started again as the transmitter's guard.
  if (ptt::is_ptt_guard(argc, argv)) return ptt::run_ptt_guard(argc, argv);
  return program_main(argc, argv);
}

// Before main is too late: a shared library's constructor (Hamlib's) opens a
// socket pair while the program loads, and would take a closed fd 0 or 1.
// The functions of an executable's preinit array run before any library's.
static void prepare_before_libraries(int, char**, char**) { platform::prepare_process(); }
__attribute__((section(".preinit_array"), used)) static void (*const prepare_early)(int, char**, char**) =
    prepare_before_libraries;

#if defined(__SANITIZE_ADDRESS__)
// In a sanitizer build: SDL's PulseAudio driver leaves one small block of
// libpulse's behind per start of the audio system; it is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpulse.so\n"; }
// The count of blocks so passed over would follow the program's own last
// line on stderr.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
