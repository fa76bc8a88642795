#pragma once
// A recording handed to the program the ways a shell hands over a stream: a
// named FIFO, a process substitution (<(...), a /dev/fd path) and a pipe on
// standard input. A child of the program's process writes it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/run_program.h"

namespace receive_test {

enum class Feed { kFifo, kProcessSubstitution, kStandardInput };

inline const char* feed_name(Feed f) {
  return f == Feed::kFifo ? "a named FIFO" : f == Feed::kProcessSubstitution ? "<(...)" : "a pipe on standard input";
}

struct Piped {
  std::string arg;                 // what names the input on the command line
  std::function<void()> in_child;  // for run_mthell: sets the stream up in the program's process
};

inline Piped piped(const std::filesystem::path& file, Feed how, const std::filesystem::path& dir) {
  const std::string bytes = test_support::read_file(file);
  const std::string fifo = (dir / "input.fifo").string();
  if (how == Feed::kFifo) {
    std::filesystem::remove(fifo);
    ::mkfifo(fifo.c_str(), 0600);
  }
  Piped p;
  p.arg = how == Feed::kFifo ? fifo : how == Feed::kProcessSubstitution ? "/dev/fd/63" : "-";
  p.in_child = [how, fifo, bytes] {
    int fds[2] = {-1, -1};
    if (how != Feed::kFifo && ::pipe(fds) != 0) ::_exit(122);
    if (::fork() == 0) {
      ::alarm(120);  // never left behind, whatever the program does
      if (how == Feed::kFifo) {
        fds[1] = ::open(fifo.c_str(), O_WRONLY);
      } else {
        ::close(fds[0]);
      }
      for (size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fds[1], bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      ::_exit(0);
    }
    if (how != Feed::kFifo) {
      ::dup2(fds[0], how == Feed::kStandardInput ? STDIN_FILENO : 63);
      ::close(fds[0]);
      ::close(fds[1]);
    }
  };
  return p;
}

}  // namespace receive_test
