// What the user reads when the rig's device will not open: "Permission
// denied" names the group that may use the port, for a serial line and for
// Hamlib's own serial port, as seen by a user outside that group (a child
// that gives up root); and a rig that cannot be reached is named with the
// address that was tried, the model's default included.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <hamlib/rig.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ptt/hamlib_ptt.h"
#include "platform/ptt/serial_ptt.h"

namespace {

constexpr uid_t kNobody = 65534;

// Opens a serial line and an Icom rig through Hamlib on `port` as the user
// nobody; returns both errors, one a line.
std::string errors_as_nobody(const std::string& port) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(120);
    std::string serial, hamlib;
    ptt::SerialPtt line(port, ptt::SerialLine::kRts, false);
    if (line.open(serial)) serial = "opened";
    ptt::HamlibPtt rig(RIG_MODEL_IC7300, port);
    if (rig.open(hamlib)) hamlib = "opened";
    const std::string both = serial + "\n" + hamlib + "\n";
    if (::write(out[1], both.data(), both.size()) < 0) ::_exit(121);
    ::_exit(0);
  }
  ::close(out[1]);
  std::string both;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) both.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  return both;
}

TEST(RigAccess, PermissionDeniedNamesThePortsGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to open the port as another user";
  const auto dir = std::filesystem::temp_directory_path() / ("rig-access-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0755);
  for (const char* group_name : {"dialout", "uucp"}) {
    SCOPED_TRACE(group_name);
    const group* g = ::getgrnam(group_name);
    if (!g) continue;
    // A port as udev makes one: read and write for root and its group.
    const std::string port = (dir / ("ttyUSB-" + std::string(group_name))).string();
    std::ofstream(port) << "";
    ASSERT_EQ(::chown(port.c_str(), 0, g->gr_gid), 0);
    ASSERT_EQ(::chmod(port.c_str(), 0660), 0);
    const std::string errors = errors_as_nobody(port);
    const std::string serial = errors.substr(0, errors.find('\n'));
    const std::string hamlib = errors.substr(errors.find('\n') + 1);
    const std::string hint = "(" + port + " belongs to the group " + group_name + ": join it with 'sudo usermod -aG " +
                             group_name + " $USER' and log in again)";
    EXPECT_NE(serial.find("Permission denied " + hint), std::string::npos) << serial;
    EXPECT_NE(hamlib.find("cannot reach rig model " + std::to_string(RIG_MODEL_IC7300) + " at " + port),
              std::string::npos)
        << hamlib;
    EXPECT_NE(hamlib.find(hint), std::string::npos) << hamlib;
  }
  std::filesystem::remove_all(dir);
}

bool something_listens_at(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool listens = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return listens;
}

TEST(RigAccess, UnreachableRigctldIsNamedByTheAddressTried) {
  if (something_listens_at(4532)) GTEST_SKIP() << "a rigctld runs at the default port";
  ptt::HamlibPtt rig(RIG_MODEL_NETRIGCTL, "");
  std::string error;
  EXPECT_FALSE(rig.open(error));
  EXPECT_EQ(error.rfind("PTT: cannot reach rig model 2 at 127.0.0.1:4532: ", 0), 0u) << error;
  EXPECT_NE(error.find("(is rigctld running there?)"), std::string::npos) << error;
}

}  // namespace
