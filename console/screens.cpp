// The help screen and the transmit area.
#include "console/console.h"
#include "state/modes.h"
#include "platform/text_screen.h"

// Draws the whole help screen at fixed positions. The full window must come first, since positions
// count from the window's corner and morsewind() leaves a four-row one. The clear also wipes row
// 24, so an open call entry has to be drawn again afterwards.
void textwind(int speed) {
  platform::window(1, 1, 80, 25);
  platform::textbackground(0);
  platform::textcolor(7);
  platform::clrscr();
  platform::gotoxy(10, 1);
  platform::printf("C O N C U R R E N T   M T H E L L    T R A N S M I S S I O N");
  // From the title on row 1 the line feeds lead to row 3, then one row per key down to F5 on row
  // 8; the F6 to F9 lines sit beside rows 5 to 8.
  platform::printf("\n\n<backspace> to correct errors (but be quick!)");
  platform::printf("\nHit Esc to exit");
  platform::printf("\nHit F2 to send CQ");
  platform::printf("\nHit F3 to send CW ID");
  platform::printf("\nHit F4 to toggle speed setting");
  platform::printf("\nHit F5 to send tune-up signal");
  platform::gotoxy(5, 10);
  platform::printf("Speed Setting\n");
  platform::printf("              1 = 4 chars/sec\n");
  platform::printf("              2 = 2 chars/sec\n");
  platform::printf("              3 = 1 char/sec \n");
  platform::printf("              4 = 1 char/2 secs\n");
  platform::gotoxy(5, 16);
  platform::printf("Current Speed Setting =  %i", speed);
  platform::gotoxy(40, 5);
  platform::printf("Hit F6 to clear transmit buffer");
  platform::gotoxy(40, 6);
  platform::printf("Hit F7 to toggle Big Text Mode");
  platform::gotoxy(40, 7);
  platform::printf("Hit F8 to send file MSG.TXT");
  platform::gotoxy(40, 8);
  platform::printf("Hit F9 to toggle LSB/USB Mode");
  platform::gotoxy(5, 18);
  platform::printf(bl == 0 ? "Normal Text Mode" : "Big Text Mode");
  platform::gotoxy(5, 17);
  // Only 1 shows as USB; every other value shows as LSB.
  platform::printf(usblsb == 1 ? "USB Mode" : "LSB Mode");
}

void morsewind() {
  // Rows 20 to 23 lie below the help text and above the call entry, so this clear leaves both
  // alone.
  platform::window(1, 20, 80, 23);
  platform::textbackground(3);
  // The clear happens with the help screen's text colour still chosen; blank
  // cells do not show it.
  platform::clrscr();
  platform::textcolor(15);
}
