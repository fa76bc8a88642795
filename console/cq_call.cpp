#include "console/cq_call.h"

#include <cstring>

#include "console/callsign.h"
#include "console/transmit_buffer.h"
#include "platform/text_screen.h"

void cq_call(char* pword) {
  std::memset(pword, 0, kBufferBytes);
  platform::clrscr();
  std::strcpy(pword, "CQ CQ CQ CQ CQ CQ CQ de ");
  for (int i = 0; i < 5; ++i) {
    if (i > 0) std::strcat(pword, " ");
    std::strcat(pword, callsign);
  }
  // Nothing is printed: the text shows after the next transmit step.
}
