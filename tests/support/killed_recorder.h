#pragma once
// A recorder killed with SIGKILL in the middle of its writing, as a power cut
// or the OOM killer would end it: what it leaves behind is what the test reads.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

namespace test_support {

// Runs `record` in a child process; it writes the file at `path` and never
// returns (a return, such as a failed open, ends the child with status 2).
// Once the file holds at least `bytes` (or after 30 s) the child is killed.
// True when it died of the kill.
template <class Record>
bool kill_recorder_mid_write(const std::string& path, std::uintmax_t bytes, Record record) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    record();
    _exit(2);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  for (;;) {
    if (waitpid(child, &status, WNOHANG) == child) return false;  // ended before the kill
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if ((!ec && size >= bytes) || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace test_support
