#pragma once
// The guard: a small process started with the keyer that unkeys the rig
// when the program ends without having unkeyed it, for whatever reason
// (kill -9, a crash, the machine's OOM killer), within milliseconds of its
// end, and then exits.
//
// It is this program's own executable started again under the name
// "mthell-ptt-guard", with the driver's plan (guard_plan.h) on its command
// line, a socket to the program on descriptor 3 and, for a device plan, its
// own copy of the device on descriptor 4. It runs in a session of its own,
// so the terminal's Ctrl-C and Ctrl-Z, a hang-up and a kill of the program's
// process group do not reach it. The program tells it "keyed" before each
// key and "unkeyed" after each unkey that the rig took; when the socket
// closes (the program has ended, however) while the last word was "keyed",
// the guard unkeys the rig and says so on stderr.
//
// While keyed, the program also tells it that it is alive, from the loop
// that renders the audio: a guard that hears nothing for its watchdog time
// (the program stopped, hung, or swapped out) unkeys the rig by its own way,
// says so on stderr (the terminal the program was started from) and tells
// the program, which finds the rig let go when it runs again. After a switch
// that missed its deadline the program asks it to unkey too: the guard
// tries on its own connection until the rig answers.
#include <sys/types.h>

#include <string>

#include "platform/ptt/guard_plan.h"

namespace ptt {

inline constexpr const char* kGuardName = "mthell-ptt-guard";

class PttGuard {
 public:
  PttGuard() = default;
  ~PttGuard() { stop(); }
  PttGuard(const PttGuard&) = delete;
  PttGuard& operator=(const PttGuard&) = delete;

  // Starts the guard from the executable `program` and waits until it is
  // ready to act (holding its own connection where the plan says so). On
  // failure false, one line in error.
  bool start(const GuardPlan& plan, const std::string& program, std::string& error);
  // The watchdog time given to guards started from now on.
  void set_watchdog_ms(int ms) { watchdog_ms_ = ms; }
  // Before the rig is keyed: true; after an unkey the rig took: false.
  void keying(bool on);
  // The program is alive (its audio loop turns).
  void beat();
  // The rig may be keyed though the program could not tell it so (a switch
  // missed its deadline): the guard unkeys it as soon as it answers.
  void unkey_when_it_answers();
  // The program lets the rig go: the guard ends, unkeying only if the last
  // word was "keyed". Safe to call at any time.
  void stop();

  // What the guard has done since the last look; never waits.
  enum class News {
    kNone,
    kLetGo,  // its watchdog ran out and it unkeyed the rig
    kGone,   // it has ended (killed): nothing guards the rig any more
  };
  News look();

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  void send_word(char c);

  int control_ = -1;
  pid_t pid_ = -1;
  int watchdog_ms_ = 0;  // 0: none
};

// The executable of this process, which the guard is started from.
inline constexpr const char* kOwnExecutable = "/proc/self/exe";

// Whether this process was started as the guard (by its name, argv[0]).
bool is_ptt_guard(int argc, const char* const* argv);
// The guard's whole life; returns its exit status.
int run_ptt_guard(int argc, const char* const* argv);

}  // namespace ptt
