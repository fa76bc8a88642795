#include "app/program.h"

int main(int argc, char** argv) { return program_main(argc, argv); }

#if defined(__SANITIZE_ADDRESS__)
// In a sanitizer build: SDL's PulseAudio driver leaves one small block of
// libpulse's behind per start of the audio system; it is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpulse.so\n"; }
// The count of blocks so passed over would follow the program's own last
// line on stderr.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
