#include "app/program.h"
#include "platform/ptt/ptt_guard.h"

int main(int argc, char** argv) {
  // This executable started again as the transmitter's guard.
  if (ptt::is_ptt_guard(argc, argv)) return ptt::run_ptt_guard(argc, argv);
  return program_main(argc, argv);
}

#if defined(__SANITIZE_ADDRESS__)
// In a sanitizer build: SDL's PulseAudio driver leaves one small block of
// libpulse's behind per start of the audio system; it is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpulse.so\n"; }
#endif
