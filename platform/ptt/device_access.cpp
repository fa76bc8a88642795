/*
 * Picks advice for a node from its group and mode bits as stat reports them. A node that a group
 * other than root's may read and write, and that this process is not in, earns the advice to join
 * that group. Any other outcome, a failed stat included, ends in the udev advice. The serial
 * variant tests the node first, so that a port with no usable group gets words of its own.
 */
#include "platform/ptt/device_access.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace ptt {
namespace {

// The effective group is tested apart because getgroups need not list it. If the second call
// fails, got is -1 and the loop does not run.
bool in_group(gid_t gid) {
  if (getegid() == gid) return true;
  const int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  const int got = getgroups(n, groups.data());
  for (int i = 0; i < got; ++i)
    if (groups[static_cast<size_t>(i)] == gid) return true;
  return false;
}

}  // namespace

std::string access_hint(const std::string& node, const std::string& group) {
  struct stat st {};
  if (::stat(node.c_str(), &st) == 0 && st.st_gid != 0 && (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP) &&
      !in_group(st.st_gid)) {
    const struct group* g = ::getgrgid(st.st_gid);
    const std::string name = g ? g->gr_name : std::to_string(st.st_gid);
    // A group added to the user takes effect at the next login.
    return "(" + node + " belongs to the group " + name + ": join it with 'sudo usermod -aG " + name +
           " $USER' and log in again)";
  }
  return "(only root may use " + node + ": the udev rule " + kUdevRulePath + " gives such devices to the " +
         group + " group; copy it to /etc/udev/rules.d/, run 'sudo udevadm control --reload' and " +
         "'sudo udevadm trigger', and be in the " + group + " group)";
}

std::string serial_access_hint(const std::string& port) {
  struct stat st {};
  if (::stat(port.c_str(), &st) == 0 && st.st_gid != 0 && (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP))
    return access_hint(port, "dialout");
  return "(only root may use " + port + "; serial ports are the dialout group's on most systems: join it with " +
         "'sudo usermod -aG dialout $USER', log in again, and see that a udev rule gives the port to it)";
}

}  // namespace ptt
