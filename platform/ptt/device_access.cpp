#include "platform/ptt/device_access.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ptt {

std::string permission_hint(const std::string& device) {
  // A device of root's own group says nothing useful: name the usual one.
  std::string name = "dialout";
  struct stat st {};
  if (::stat(device.c_str(), &st) == 0 && st.st_gid != 0) {
    if (const struct group* g = ::getgrgid(st.st_gid)) name = g->gr_name;
  }
  return " (only the " + name + " group may use " + device + ": sudo usermod -aG " + name +
         " $USER, then log in again)";
}

bool access_denied(const std::string& path) {
  return ::access(path.c_str(), R_OK | W_OK) != 0 && errno == EACCES;
}

}  // namespace ptt
