#include "platform/process_setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>

namespace platform {

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is the one just found closed.
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace platform
