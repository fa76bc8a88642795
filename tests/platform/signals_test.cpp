// Signals caught by the program, each in a child process of its own: one
// sent by another process is only noted (the next tick acts on it); a fault
// of the program's own ends it there and then, as it would without the
// handlers, rather than run the faulting instruction for ever.
#include "platform/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace {

// Runs fn in a child and returns its wait status.
template <typename Fn>
int in_child(Fn fn) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(fn());
  int st = 0;
  ::waitpid(pid, &st, 0);
  return st;
}

TEST(Signals, SentOnesAreOnlyNoted) {
  const int st = in_child([] {
    platform::install_signal_handlers();
    ::kill(::getpid(), SIGSEGV);  // a fault's signal, but sent
    ::kill(::getpid(), SIGUSR1);  // the first one counts
    ::kill(::getpid(), SIGTSTP);
    if (platform::stop_requested() != SIGSEGV) return 1;
    if (platform::take_pause_request() != SIGTSTP || platform::pause_requested() != 0) return 2;
    ::kill(::getpid(), SIGPIPE);  // ignored
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST(Signals, IgnoredAtTheStartStaysIgnored) {
  const int st = in_child([] {
    std::signal(SIGHUP, SIG_IGN);  // as nohup starts a program
    platform::install_signal_handlers();
    ::kill(::getpid(), SIGHUP);
    return platform::stop_requested() == 0 ? 0 : 1;
  });
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST(Signals, FaultOfTheProgramsOwnEndsItThereAndThen) {
  const int st = in_child([] {
    platform::install_signal_handlers();
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 0;
  });
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's report, which was there at the start, takes over (it
  // exits or aborts, as its options say).
  EXPECT_FALSE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
#else
  ASSERT_TRUE(WIFSIGNALED(st)) << st;
  EXPECT_EQ(WTERMSIG(st), SIGSEGV);
#endif
}

}  // namespace
