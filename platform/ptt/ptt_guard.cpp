#include "platform/ptt/ptt_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/ptt/deadline_driver.h"
#include "platform/ptt/hamlib_ptt.h"
#include "platform/ptt/ptt_drivers.h"

extern char** environ;

namespace ptt {
namespace {

constexpr int kControlFd = 3;
constexpr int kDeviceFd = 4;
// The program's words to the guard.
constexpr char kKeyed = '1';
constexpr char kUnkeyed = '0';
constexpr char kAlive = '.';
constexpr char kUnkeyWhenItAnswers = 'u';
// The guard's word to the program once it is ready: its watchdog unkeyed.
constexpr char kLetGo = 'w';
constexpr char kReady[] = "ready\n";
// How often the guard asks a rig that did not let go again, and for how long
// before it gives up and says so.
constexpr auto kRetryEvery = std::chrono::milliseconds(250);
constexpr auto kGiveUpAfter = std::chrono::minutes(2);
// Ready within this long, or the guard counts as not started: a rig daemon
// that does not answer the guard's connection is given the open deadline.
constexpr auto kStartLimit = DeadlineDriver::kOpenDeadline + std::chrono::seconds(1);
// How long an orderly end waits for the guard to go.
constexpr auto kEndWait = std::chrono::milliseconds(200);

// Reads the guard's first line: "ready", or why it cannot guard.
bool await_ready(int fd, std::string& answer) {
  const auto until = std::chrono::steady_clock::now() + kStartLimit;
  answer.clear();
  while (answer.empty() || answer.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      answer = "it did not get ready";
      return false;
    }
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    char c = 0;
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (answer.empty()) answer = "it ended at once";
      return false;
    }
    answer += c;
  }
  answer.pop_back();
  return answer + '\n' == kReady;
}

void tell(const std::string& line) {
  const std::string l = line + '\n';
  (void)!::write(kControlFd, l.data(), l.size());
}

bool parse_watchdog(const char* arg, int& ms) {
  char* end = nullptr;
  const long n = std::strtol(arg, &end, 10);
  if (end == arg || *end != '\0' || n < 0 || n > 24 * 3600 * 1000L) return false;
  ms = static_cast<int>(n);
  return true;
}

[[noreturn]] void leave(int status) {
  std::fflush(stderr);
  // Without closing the rig: a clean close would send it one more command.
  std::_Exit(status);
}

}  // namespace

bool PttGuard::start(const GuardPlan& plan, const std::string& program, std::string& error) {
  stop();
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    error = std::string("cannot start the PTT guard: ") + std::strerror(errno);
    return false;
  }
  // Copies above the guard's fixed descriptors, so that placing one cannot
  // overwrite the other.
  const int ctl = ::fcntl(sv[1], F_DUPFD_CLOEXEC, 10);
  ::close(sv[1]);
  const int dev = plan.kind == GuardPlan::Kind::kDevice ? ::fcntl(plan.fd, F_DUPFD_CLOEXEC, 10) : -1;

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&files, ctl, kControlFd);
  if (dev >= 0) posix_spawn_file_actions_adddup2(&files, dev, kDeviceFd);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args = guard_arguments(plan);
  args.insert(args.begin(), std::to_string(watchdog_ms_));
  args.insert(args.begin(), kGuardName);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int st = EBADF;
  if (ctl >= 0 && (plan.kind != GuardPlan::Kind::kDevice || dev >= 0))
    st = posix_spawn(&pid, program.c_str(), &files, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (ctl >= 0) ::close(ctl);
  if (dev >= 0) ::close(dev);
  if (st != 0) {
    ::close(sv[0]);
    error = "cannot start the PTT guard: " + std::string(std::strerror(st));
    return false;
  }
  control_ = sv[0];
  pid_ = pid;
  std::string answer;
  if (!await_ready(control_, answer)) {
    stop();
    error = "the PTT guard cannot watch over the rig: " + answer;
    return false;
  }
  return true;
}

void PttGuard::send_word(char c) {
  if (control_ < 0) return;
  (void)::send(control_, &c, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void PttGuard::keying(bool on) { send_word(on ? kKeyed : kUnkeyed); }

void PttGuard::beat() { send_word(kAlive); }

void PttGuard::unkey_when_it_answers() { send_word(kUnkeyWhenItAnswers); }

PttGuard::News PttGuard::look() {
  if (control_ < 0) return News::kNone;
  News news = News::kNone;
  for (;;) {
    char buf[16];
    const ssize_t n = ::recv(control_, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return news;  // nothing more now
    if (n == 0) break;       // the guard has ended
    for (ssize_t i = 0; i < n; ++i)
      if (buf[i] == kLetGo) news = News::kLetGo;
  }
  ::close(control_);
  control_ = -1;
  if (pid_ > 0) (void)::waitpid(pid_, nullptr, WNOHANG);
  pid_ = -1;
  return News::kGone;
}

void PttGuard::stop() {
  if (control_ >= 0) {
    ::close(control_);
    control_ = -1;
  }
  if (pid_ <= 0) return;
  const auto until = std::chrono::steady_clock::now() + kEndWait;
  while (::waitpid(pid_, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // One still busy with a rig that does not answer ends on its own deadline.
  pid_ = -1;
}

bool is_ptt_guard(int argc, const char* const* argv) {
  return argc >= 1 && argv[0] && std::strcmp(argv[0], kGuardName) == 0;
}

int run_ptt_guard(int argc, const char* const* argv) {
  // Started from /proc/self/exe, the process would be listed as "exe".
  ::prctl(PR_SET_NAME, "mthell-guard", 0, 0, 0);
  // What is meant for the program (its terminal's keys, a hang-up, a kill of
  // its process group) leaves the guard watching it end.
  for (int signo : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGUSR1, SIGUSR2,
                    SIGALRM, SIGXFSZ, SIGIO, SIGPWR, SIGVTALRM, SIGPROF})
    std::signal(signo, SIG_IGN);
  // Nothing of the program's but the socket and the device stays open here.
  ::close_range(kDeviceFd + 1, ~0U, 0);

  GuardPlan plan;
  std::string error;
  int watchdog_ms = 0;
  if (argc < 2 || !parse_watchdog(argv[1], watchdog_ms) ||
      !parse_guard_arguments(std::vector<std::string>(argv + 2, argv + argc), plan, error)) {
    if (error.empty()) error = "the guard's arguments make no plan";
    tell(error);
    leave(2);
  }
  // Every call to the rig with its deadline here too: a guard never hangs on
  // a rig that does not answer.
  std::unique_ptr<PttDriver> rig;
  if (plan.kind == GuardPlan::Kind::kHamlib) {
    rig = std::make_unique<DeadlineDriver>(std::make_unique<HamlibPtt>(plan.rig_model, plan.rig_port));
    if (!rig->open(error)) {
      tell(error);
      leave(1);
    }
  } else if (plan.kind == GuardPlan::Kind::kReopen) {
    std::unique_ptr<PttDriver> same = make_ptt_driver(plan.settings);
    if (!same) {
      tell("the guard's arguments name no driver");
      leave(2);
    }
    rig = std::make_unique<DeadlineDriver>(std::move(same));
  }
  tell("ready");

  // The rig let go by the guard's own way: true when it has, false when it
  // did not (why in error); a rig behind a daemon may not have answered yet.
  enum class Try { kUnkeyed, kNotYet, kFailed };
  const auto unkey = [&]() -> Try {
    switch (plan.kind) {
      case GuardPlan::Kind::kDevice: {
        const bool ok = plan.op == GuardPlan::Op::kWrite
                            ? ::write(kDeviceFd, plan.bytes.data(), plan.bytes.size()) ==
                                  static_cast<ssize_t>(plan.bytes.size())
                            : ::ioctl(kDeviceFd, plan.request, plan.bytes.data()) == 0;
        if (!ok) error = std::strerror(errno);
        return ok ? Try::kUnkeyed : Try::kFailed;
      }
      case GuardPlan::Kind::kHamlib:
        switch (rig->settle(error)) {
          case PttDriver::Settling::kUnkeyed:
            return Try::kUnkeyed;
          case PttDriver::Settling::kBusy:
            return Try::kNotYet;
          case PttDriver::Settling::kFailed:
            return Try::kFailed;
        }
        return Try::kFailed;
      case GuardPlan::Kind::kReopen:
        // Opening leaves the rig unkeyed; closing lets it go at rest.
        if (!rig->open(error)) return Try::kFailed;
        rig->close();
        return Try::kUnkeyed;
      case GuardPlan::Kind::kNone:
        break;
    }
    return Try::kUnkeyed;
  };

  using Clock = std::chrono::steady_clock;
  const auto watchdog = std::chrono::milliseconds(watchdog_ms);
  bool keyed = false;
  bool program_ended = false;
  enum class Why { kNone, kEnded, kSilent, kAsked } why = Why::kNone;
  Clock::time_point heard = Clock::now(), first_try{}, next_try{};
  bool told_failing = false;
  for (;;) {
    // How long to wait for the program's next word.
    int wait_ms = -1;
    if (why != Why::kNone) {
      wait_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::max(next_try - Clock::now(), Clock::duration::zero()))
                                     .count());
    } else if (keyed && watchdog_ms > 0) {
      wait_ms = static_cast<int>(std::max<int64_t>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(heard + watchdog - Clock::now()).count()));
    }
    if (!program_ended) {
      pollfd p{kControlFd, POLLIN, 0};
      const int ready = ::poll(&p, 1, wait_ms);
      if (ready > 0) {
        char buf[64];
        const ssize_t n = ::read(kControlFd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          program_ended = true;
          if (!keyed) leave(0);
          if (why != Why::kSilent) why = Why::kEnded;
        } else {
          heard = Clock::now();
          for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == kKeyed) {
              keyed = true;
              why = Why::kNone;
            }
            if (buf[i] == kUnkeyed) {
              keyed = false;
              why = Why::kNone;
            }
            if (buf[i] == kUnkeyWhenItAnswers && keyed && why == Why::kNone) why = Why::kAsked;
          }
        }
      }
    } else if (wait_ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    }
    if (why == Why::kNone && keyed && watchdog_ms > 0 && Clock::now() - heard >= watchdog) why = Why::kSilent;
    if (why == Why::kNone || Clock::now() < next_try) continue;
    if (first_try == Clock::time_point{}) first_try = Clock::now();
    const Try t = unkey();
    next_try = Clock::now() + kRetryEvery;
    if (t == Try::kNotYet) continue;
    if (t == Try::kUnkeyed) {
      keyed = false;
      if (why == Why::kSilent) {
        std::fprintf(stderr,
                     "mthell: the program was not heard from for %.1f s with the transmitter keyed (stopped or "
                     "hung); its PTT guard unkeyed it\n",
                     watchdog_ms / 1000.0);
        std::fflush(stderr);
        const char c = kLetGo;
        (void)!::write(kControlFd, &c, 1);
      } else if (why == Why::kEnded || program_ended) {
        std::fprintf(stderr, "mthell: the program ended with the transmitter keyed; its PTT guard unkeyed it\n");
      }
      why = Why::kNone;
      first_try = {};
      told_failing = false;
      if (program_ended) leave(0);
      continue;
    }
    // Not unkeyed: a program that is still there says it itself.
    if (error.rfind("PTT: ", 0) == 0) error.erase(0, 5);
    const bool giving_up = Clock::now() - first_try >= kGiveUpAfter || plan.kind != GuardPlan::Kind::kHamlib;
    if (why == Why::kAsked && !giving_up) continue;
    if (!told_failing || giving_up) {
      std::fprintf(stderr, "mthell: %s, and its PTT guard could not unkey it: %s; %s\n",
                   why == Why::kSilent ? "the program was not heard from with the transmitter keyed"
                                       : "the program ended with the transmitter keyed",
                   error.c_str(), giving_up ? "unkey the transmitter by hand" : "it tries again until the rig answers");
      std::fflush(stderr);
      told_failing = true;
    }
    if (giving_up) {
      if (program_ended) leave(1);
      // The program runs on: it is told nothing, and the guard waits for its next word.
      why = Why::kNone;
      first_try = {};
    }
  }
}

}  // namespace ptt
