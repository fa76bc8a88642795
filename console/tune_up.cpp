#include "console/tune_up.h"

#include "mthell/mthell_send.h"
#include "platform/keyboard.h"
#include "platform/text_screen.h"

void tune_up() {
  platform::window(1, 1, 80, 25);
  platform::textbackground(0);
  platform::textcolor(7);
  platform::clrscr();
  platform::gotoxy(1, 10);
  platform::printf("Tune up signal being sent\n\n\n");
  platform::printf("Open the Window for your Soundcard Mixer and adjust the Midi\n");
  platform::printf("and Volume controls for desired TX O/P\n");
  platform::printf("N.B. It is Vital to avoid overload...Observe power O/P or ALC");
  platform::printf("\n\nMouse click on this DOS box afterwards to ensure it is on top");
  platform::printf("\n\nHit any key except Esc to exit");
  // The block is always sent at least once, and a key ends the loop only at
  // the end of a block. The speed setting is always 1.
  do {
    mthellsend(127, 1);
    platform::set_waiting_for_keys(true);  // a finished key script may now type its Esc
  } while (!platform::kbhit());
  platform::set_waiting_for_keys(false);
}
