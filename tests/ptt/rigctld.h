#pragma once
// A dummy rig behind a real rigctld on a loopback port picked here, started
// for a test and ended by its pid; its PTT read back over a connection of its
// own, as any rigctld client reads it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace ptt_test {

class Rigctld {
 public:
  Rigctld() = default;
  Rigctld(const Rigctld&) = delete;
  Rigctld& operator=(const Rigctld&) = delete;
  ~Rigctld() { stop(); }

  static bool installed() { return std::system("command -v rigctld >/dev/null 2>&1") == 0; }

  // Starts `rigctld -m 1 -P RIG` (the dummy rig, keyed by CAT); false if it
  // never answers.
  bool start() { return start_on(-1); }
  // Starts it again on the port it had, as a daemon restarted after a crash.
  bool restart() {
    stop();
    return start_on(port_);
  }

 private:
  bool start_on(int fixed_port) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = fixed_port > 0 ? fixed_port : free_port();
      if (port_ <= 0) continue;
      const std::string port = std::to_string(port_);
      pid_ = ::fork();
      if (pid_ == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ::execlp("rigctld", "rigctld", "-m", "1", "-P", "RIG", "-T", "127.0.0.1", "-t", port.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
      }
      for (int i = 0; i < 250; ++i) {
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
          pid_ = -1;  // it ended (the port was taken after all): try another
          break;
        }
        if (ptt() >= 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      stop();
      // A port just freed may take a moment to be free again.
      if (fixed_port > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

 public:
  void stop() {
    forget_query_connection();
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Ends it at once, as a crash would.
  void kill_hard() {
    forget_query_connection();
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Stops (SIGSTOP) or continues the daemon: frozen, it takes connections
  // and answers nothing.
  void freeze(bool on) {
    if (pid_ > 0) ::kill(pid_, on ? SIGSTOP : SIGCONT);
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // The rig's PTT: 0 or 1, -1 when rigctld does not answer. Asked over one
  // connection held for the purpose: a daemon busy with several programs
  // takes new connections slowly (its queue of them is short), and polling
  // must not crowd out the program's own.
  int ptt() const {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (query_fd_ < 0) query_fd_ = connect_to(port_);
      if (query_fd_ < 0) return -1;
      std::string line;
      if (::write(query_fd_, "t\n", 2) == 2) {
        char c;
        while (::read(query_fd_, &c, 1) == 1 && c != '\n') line += c;
      }
      if (line == "0" || line == "1") return line == "1";
      // Gone (the daemon ended or was restarted): once more on a new one.
      ::close(query_fd_);
      query_fd_ = -1;
    }
    return -1;
  }

  // Keys (or unkeys) the dummy rig as any client could; true when it took it.
  bool set_ptt(bool on) const {
    if (query_fd_ < 0) query_fd_ = connect_to(port_);
    if (query_fd_ < 0) return false;
    const char* cmd = on ? "T 1\n" : "T 0\n";
    if (::write(query_fd_, cmd, 4) != 4) return false;
    std::string line;
    char c;
    while (::read(query_fd_, &c, 1) == 1 && c != '\n') line += c;
    return line == "RPRT 0";
  }

  // Turns the dummy rig's dial (`F HZ`), as any client could; true when it took it.
  bool set_frequency(uint64_t hz) const {
    if (query_fd_ < 0) query_fd_ = connect_to(port_);
    if (query_fd_ < 0) return false;
    const std::string cmd = "F " + std::to_string(hz) + "\n";
    if (::write(query_fd_, cmd.data(), cmd.size()) != static_cast<ssize_t>(cmd.size())) return false;
    std::string line;
    char c;
    while (::read(query_fd_, &c, 1) == 1 && c != '\n') line += c;
    return line == "RPRT 0";
  }

  // Polls the rig until its PTT reads `want`, for at most timeout_ms.
  bool wait_for_ptt(int want, int timeout_ms) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
      if (ptt() == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  void forget_query_connection() const {
    if (query_fd_ >= 0) ::close(query_fd_);
    query_fd_ = -1;
  }
  // A connection that gives up on a read after 5 s (a frozen daemon).
  static int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in a = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  static sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }

 public:
  // A port the system just handed out, free again (a small race, retried).
  static int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    ::close(fd);
    return port;
  }

 private:
  int port_ = -1;
  pid_t pid_ = -1;
  mutable int query_fd_ = -1;
};

// A loopback port with nothing listening on it.
inline int closed_port() { return Rigctld::free_port(); }

}  // namespace ptt_test
