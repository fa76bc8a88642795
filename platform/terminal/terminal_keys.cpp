#include "platform/terminal/terminal_keys.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>

#include "platform/delay.h"
#include "platform/shutdown.h"
#include "platform/terminal/terminal_session.h"

// Last: the terminal library's macros (getch, move, ...) must not meet our names.
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

namespace platform {
namespace {

// Ends the program as the terminal's hang-up does.
[[noreturn]] void terminal_lost() { exit_with_cleanup(128 + SIGHUP); }

bool hung_up() {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

uint64_t now_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The key sequences that the terminal's description names, by capability.
void add_described_keys(KeyTranslator& translator) {
  struct Capability {
    const char* name;
    int key;
  };
  static const Capability kKeys[] = {
      {"kcuu1", KEY_UP},   {"kcud1", KEY_DOWN},  {"kcub1", KEY_LEFT},  {"kcuf1", KEY_RIGHT},
      {"khome", KEY_HOME}, {"kend", KEY_END},    {"kpp", KEY_PPAGE},   {"knp", KEY_NPAGE},
      {"kich1", KEY_IC},   {"kdch1", KEY_DC},    {"kb2", KEY_B2},      {"ka1", KEY_A1},
      {"ka3", KEY_A3},     {"kc1", KEY_C1},      {"kc3", KEY_C3},      {"kcbt", KEY_BTAB},
      {"kent", KEY_ENTER}, {"kri", KEY_SR},      {"kind", KEY_SF},     {"kLFT", KEY_SLEFT},
      {"kRIT", KEY_SRIGHT}, {"kHOM", KEY_SHOME}, {"kEND", KEY_SEND},   {"kPRV", KEY_SPREVIOUS},
      {"kNXT", KEY_SNEXT}, {"kIC", KEY_SIC},     {"kDC", KEY_SDC},
  };
  auto add = [&](const char* name, int key) {
    const char* s = tigetstr(name);
    if (s && s != reinterpret_cast<char*>(-1))
      translator.add_sequence(s, translate_key(RawKey{static_cast<uint32_t>(key), true}));
  };
  for (const Capability& c : kKeys) add(c.name, c.key);
  for (int f = 1; f <= 63; ++f) add(("kf" + std::to_string(f)).c_str(), KEY_F(f));
}

}  // namespace

void TerminalKeys::pump() {
  if (!terminal_started()) return;
  if (!described_) {
    add_described_keys(translator_);
    described_ = true;
  }
  if (hung_up()) terminal_lost();
  const uint64_t now = now_ms();
  // Only as many as the type-ahead can take: the rest waits in the terminal.
  // A sequence begun is read to its end, so that its parts keep their time.
  while (translator_.holding() || keys_waiting() + translator_.ready() < kTypeAhead) {
    wint_t ch = 0;
    errno = 0;
    const int rc = get_wch(&ch);
    if (rc == ERR) {
      if (errno == EIO) terminal_lost();
      break;
    }
    // A resize is seen by the view, which measures the terminal itself.
    if (rc == KEY_CODE_YES && ch == KEY_RESIZE) continue;
    translator_.feed(RawKey{static_cast<uint32_t>(ch), rc == KEY_CODE_YES}, now);
  }
  translator_.expire(now);
  uint16_t code = 0;
  while (!type_ahead_full() && translator_.next(code)) push_key(code);
}

bool TerminalKeys::wait_for_key() {
  for (;;) {
    pump();
    if (keys_waiting() > 0) return true;
    delay(kWaitStepMs);
  }
}

}  // namespace platform
