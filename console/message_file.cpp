#include "console/message_file.h"

#include "console/transmit_buffer.h"
#include "platform/keyboard.h"
#include "platform/text_file.h"
#include "platform/text_screen.h"

namespace {

// The help screen calls the file MSG.TXT and the program opens msg.txt; on a
// file system that tells case apart both spellings are looked for, the
// lower-case one first.
constexpr const char* kMessageFileNames[] = {"msg.txt", "MSG.TXT"};

}  // namespace

int load_message_file(char* pword) {
  platform::TextFile* in = nullptr;
  for (const char* name : kMessageFileNames) {
    in = platform::text_open(name, "rt");
    if (in) break;
  }
  if (!in) {
    platform::printf("No Message File Available");
    platform::printf("\nPress Spacebar to continue");
    (void)platform::getch();
    return 0;
  }
  // Only what fits is read: a huge file costs no more than a short one.
  int n = 0;
  while (n < kMessageFileLimit) {
    const int c = platform::text_getc(in);
    if (c == EOF) break;
    pword[n++] = static_cast<char>(c);
  }
  pword[n] = '\0';
  platform::text_close(in);
  return 1;
}
