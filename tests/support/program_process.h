#pragma once
// The real program started as a process of its own, for tests that act on
// it while it runs: signals, stops, a kill. Its output goes to files in its
// scratch directory.
#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

struct ProgramStart {
  ProgramStart(std::filesystem::path d, std::vector<std::string> a, bool group = false)
      : dir(std::move(d)), args(std::move(a)), own_group(group) {}

  std::filesystem::path dir;      // working directory; stdout.txt and stderr.txt go there
  std::vector<std::string> args;  // after the program's name
  bool own_group = false;         // in a process group of its own, which a test may kill whole
  int pending_signal = 0;         // blocked and pending when the program starts
  bool stderr_unread = false;     // stderr a pipe whose reader has gone
  std::vector<std::string> env;   // NAME=VALUE added to the environment
  int stdin_fd = -1;              // standard input (else /dev/null); a pipe's ends made with
                                  // O_CLOEXEC, so the program holds no copy of the writing end
};

inline pid_t start_program(const ProgramStart& s) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (s.own_group) ::setpgid(0, 0);
  if (::chdir(s.dir.c_str()) != 0) ::_exit(120);
  const int in = ::open("/dev/null", O_RDONLY);
  const int out = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || err < 0) ::_exit(120);
  ::dup2(s.stdin_fd >= 0 ? s.stdin_fd : in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  int unread[2];
  if (s.stderr_unread && ::pipe(unread) == 0) {
    ::close(unread[0]);
    ::dup2(unread[1], 2);
  }
  if (s.pending_signal) {
    // The mask is kept over exec: the signal waits for the program to
    // unblock it.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, s.pending_signal);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    ::kill(::getpid(), s.pending_signal);
  }
  for (const std::string& e : s.env) ::putenv(::strdup(e.c_str()));
  std::vector<char*> argv;
  std::string bin = MTHELL_BIN;
  argv.push_back(bin.data());
  std::vector<std::string> args = s.args;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(bin.c_str(), argv.data());
  ::_exit(121);
}

struct Ending {
  bool exited = false;  // false: ended by a signal it did not catch
  int status = -1;      // the exit status, or the signal's number
  bool operator==(const Ending&) const = default;
};
inline Ending exited_with(int status) { return {true, status}; }

inline Ending wait_end(pid_t pid) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(st)) return {true, WEXITSTATUS(st)};
  return {false, WIFSIGNALED(st) ? WTERMSIG(st) : -1};
}

// As wait_end(), for at most timeout_ms: a program that hangs is killed
// (SIGKILL, its whole group when it has one of its own) and reported as
// ended by that signal, so that a hang fails the test in seconds.
inline Ending wait_end_within(pid_t pid, int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int st = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid, &st, WNOHANG);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) return {false, -1};
    if (std::chrono::steady_clock::now() >= until) {
      if (::getpgid(pid) == pid) ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return {false, SIGKILL};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(st)) return {true, WEXITSTATUS(st)};
  return {false, WIFSIGNALED(st) ? WTERMSIG(st) : -1};
}

// Waits until the process stops; the stop signal, or 0 if it ended instead.
inline int wait_stopped(pid_t pid) {
  int st = 0;
  while (::waitpid(pid, &st, WUNTRACED) < 0 && errno == EINTR) {
  }
  return WIFSTOPPED(st) ? WSTOPSIG(st) : 0;
}

// Frames of a WAV file as its header gives them, -1 when it cannot be read.
inline long wav_frames(const std::filesystem::path& p) {
  SF_INFO info{};
  SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
  if (!f) return -1;
  sf_close(f);
  return static_cast<long>(info.frames);
}

// The samples of a mono WAV file; empty when it cannot be read.
inline std::vector<int16_t> wav_samples(const std::filesystem::path& p) {
  SF_INFO info{};
  SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<int16_t> s(static_cast<size_t>(info.frames));
  sf_read_short(f, s.data(), info.frames);
  sf_close(f);
  return s;
}

// Polls until a file holds text, for at most timeout_ms.
inline bool wait_for_text(const std::filesystem::path& p, const std::string& text, int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::FILE* f = std::fopen(p.c_str(), "rb");
    std::string all;
    if (f) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
      std::fclose(f);
    }
    if (all.find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Waits until the process (any, not only a child) stands stopped.
inline bool wait_until_stopped(pid_t pid, int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return false;
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    // pid (name) state ...: the state follows the name's closing parenthesis.
    const char* close = got ? std::strrchr(line, ')') : nullptr;
    if (close && close[1] == ' ' && (close[2] == 'T' || close[2] == 't')) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// How long a program that records to `wav` takes to act on signo, in ms of
// program time, without timing anything: it is stopped where it is
// (SIGSTOP, which it cannot catch), sent signo, and the recording's length
// is read while it stands still; then it goes on (SIGCONT) and acts. What
// the recording holds at its end beyond that is the time it took, plus at
// most one block of the file (4096 frames: 21 ms at 192 kHz). Returns the
// recording's length when stopped, in frames; -1 when that failed.
inline long stop_signal_and_go_on(pid_t pid, const std::filesystem::path& wav, int signo) {
  ::kill(pid, SIGSTOP);
  if (!wait_until_stopped(pid, 5000)) return -1;
  ::kill(pid, signo);
  const long frames = wav_frames(wav);
  ::kill(pid, SIGCONT);
  return frames;
}

}  // namespace test_support
