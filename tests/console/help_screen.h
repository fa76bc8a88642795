/*
 * Builds the help screen's expected text as 80-column strings, so that whole rows can be compared
 * with a screen dump. Only the speed row and the two mode rows depend on the arguments.
 */
#pragma once
// The help screen as the operator sees it, row by row, for comparison.
#include <string>
#include <vector>

namespace console_test {

// Text longer than width is cut, so the result has exactly width characters.
inline std::string pad(std::string s, size_t width = 80) {
  s.resize(width, ' ');
  return s;
}

inline std::string at(std::string row, int col, const std::string& text) {
  // Padding comes first because replace throws when col - 1 lies past the end, as 39 would in an
  // empty row.
  row = pad(row);
  row.replace(col - 1, text.size(), text);
  return row;
}

// Rows 1 to 19 of the help screen.
inline std::vector<std::string> help_rows(int speed, bool usb, bool normal) {
  // Index 0 is screen row 1; rows not assigned below stay blank.
  std::vector<std::string> r(19, pad(""));
  r[0] = at("", 10, "C O N C U R R E N T   M T H E L L    T R A N S M I S S I O N");
  r[2] = pad("<backspace> to correct errors (but be quick!)");
  r[3] = pad("Hit Esc to exit");
  r[4] = at("Hit F2 to send CQ", 40, "Hit F6 to clear transmit buffer");
  r[5] = at("Hit F3 to send CW ID", 40, "Hit F7 to toggle Big Text Mode");
  r[6] = at("Hit F4 to toggle speed setting", 40, "Hit F8 to send file MSG.TXT");
  r[7] = at("Hit F5 to send tune-up signal", 40, "Hit F9 to toggle LSB/USB Mode");
  r[9] = at("", 5, "Speed Setting");
  r[10] = pad("              1 = 4 chars/sec");
  r[11] = pad("              2 = 2 chars/sec");
  r[12] = pad("              3 = 1 char/sec ");
  r[13] = pad("              4 = 1 char/2 secs");
  // The label fills columns 5 to 29, so the digit stands in column 30.
  r[15] = at("", 5, "Current Speed Setting =  " + std::to_string(speed));
  r[16] = at("", 5, usb ? "USB Mode" : "LSB Mode");
  r[17] = at("", 5, normal ? "Normal Text Mode" : "Big Text Mode");
  return r;
}

}  // namespace console_test
