#include "platform/signals.h"

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <initializer_list>

namespace platform {
namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the handler only stores a lock-free atomic");

std::atomic<int> stop_signal{0};
std::atomic<int> pause_signal{0};
bool installed = false;

// The signals a program's own fault raises; their dispositions found at
// start are kept for that case.
constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS};
struct sigaction found_at_start[NSIG];

bool is_fault(int signo) {
  for (int f : kFaults)
    if (f == signo) return true;
  return false;
}

bool is_stop(int signo) { return signo == SIGTSTP || signo == SIGTTIN || signo == SIGTTOU; }

extern "C" void on_signal(int signo, siginfo_t* info, void*) {
  // si_code above 0: raised by the kernel for the program itself, not sent
  // by a process (kill, sigqueue, raise give SI_USER, SI_QUEUE, SI_TKILL).
  if (is_fault(signo) && info && info->si_code > 0) {
    // Returning runs the faulting instruction again, now under what was
    // there at start: the program ends there and then.
    sigaction(signo, &found_at_start[signo], nullptr);
    return;
  }
  if (is_stop(signo)) {
    pause_signal.store(signo);
    return;
  }
  int none = 0;
  stop_signal.compare_exchange_strong(none, signo);
}

sigset_t caught;

void catch_signal(int signo) {
  struct sigaction old {};
  if (sigaction(signo, nullptr, &old) != 0) return;
  if (old.sa_handler == SIG_IGN && !(old.sa_flags & SA_SIGINFO)) return;  // ignored by whoever started us
  found_at_start[signo] = old;
  struct sigaction sa {};
  sa.sa_sigaction = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO;  // no SA_RESTART: a blocking call returns, and the next tick acts
  sigaction(signo, &sa, nullptr);
  sigaddset(&caught, signo);
}

}  // namespace

void install_signal_handlers() {
  if (installed) return;
  installed = true;
  sigemptyset(&caught);
  for (int signo : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGABRT, SIGSTKFLT, SIGXCPU,
                    SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGTSTP, SIGTTIN, SIGTTOU})
    catch_signal(signo);
  for (int signo : kFaults) catch_signal(signo);
  for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) catch_signal(signo);
  // A closed pipe makes the write fail like a full disk, and the output
  // that hit it says so; the signal would end the program mid-transmission.
  // (A file-size limit's SIGXFSZ is ignored from the start of the process.)
  std::signal(SIGPIPE, SIG_IGN);
  // One blocked by whoever started us would never reach its handler; one
  // already waiting is acted on at the first tick.
  pthread_sigmask(SIG_UNBLOCK, &caught, nullptr);
}

int stop_requested() { return stop_signal.load(); }
int pause_requested() { return pause_signal.load(); }
int take_pause_request() { return pause_signal.exchange(0); }

void stop_process(int signo) {
  struct sigaction deflt {};
  deflt.sa_handler = SIG_DFL;
  sigemptyset(&deflt.sa_mask);
  struct sigaction ours {};
  sigaction(signo, &deflt, &ours);
  sigset_t just{};
  sigemptyset(&just);
  sigaddset(&just, signo);
  sigset_t mask{};
  pthread_sigmask(SIG_UNBLOCK, &just, &mask);
  raise(signo);  // stopped here until SIGCONT
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  sigaction(signo, &ours, nullptr);
}

SignalsBlocked::SignalsBlocked() {
  sigset_t all{};
  sigfillset(&all);
  // A fault of a thread's own must still reach it.
  for (int f : kFaults) sigdelset(&all, f);
  sigdelset(&all, SIGABRT);
  pthread_sigmask(SIG_BLOCK, &all, &previous_);
}

SignalsBlocked::~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace platform
