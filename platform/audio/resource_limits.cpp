/*
 * Takes descriptors, then address space, in the amounts a sound client needs, gives them back, and
 * words the first shortage as a clause with the soft limit's figure.
 */
#include "platform/audio/resource_limits.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace audio {

namespace {

// A sound server's client opens a socket, a few pipes and event descriptors,
// and maps shared memory pools of tens of MiB.
constexpr int kDescriptorsNeeded = 32;
constexpr size_t kAddressSpaceNeeded = size_t{256} << 20;

// Descriptors are a plain count; other limits go from bytes to the KiB that ulimit prints, so
// 104857600 gives 102400.
std::string limit_text(int resource) {
  rlimit l{};
  if (::getrlimit(resource, &l) != 0 || l.rlim_cur == RLIM_INFINITY) return "?";
  const unsigned long long v = l.rlim_cur;
  return std::to_string(resource == RLIMIT_NOFILE ? v : v / 1024);
}

}  // namespace

std::string limit_in_the_way() {
  std::vector<int> taken;
  bool out_of_descriptors = false;
  for (int i = 0; i < kDescriptorsNeeded; ++i) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      // EMFILE alone means this process's own limit; any other failure just ends the probe.
      out_of_descriptors = errno == EMFILE;
      break;
    }
    taken.push_back(fd);
  }
  for (const int fd : taken) ::close(fd);
  if (out_of_descriptors)
    return "the open-file limit (ulimit -n " + limit_text(RLIMIT_NOFILE) + ") leaves the sound system no room";
  // PROT_NONE with MAP_NORESERVE claims address space, which RLIMIT_AS counts, without committing
  // memory.
  void* p = ::mmap(nullptr, kAddressSpaceNeeded, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return "the memory limit (ulimit -v " + limit_text(RLIMIT_AS) + ") leaves the sound system no room";
  ::munmap(p, kAddressSpaceNeeded);
  return {};
}

}  // namespace audio
