#pragma once
// A private PulseAudio server for the device tests, with null sinks whose
// monitors are recorded with parec. The sinks do not rewind: a sink that
// rewinds to mix a new stream in at once re-renders audio its monitor has
// already delivered, and the recording would lose the stream's first
// milliseconds although a card would play them. The server runs from a scratch directory
// (its own runtime, state and home directories, no default script, no D-Bus
// needs) and listens on a socket there; PULSE_SERVER points this process at
// it. It runs as root too: pulseaudio only warns that it is not meant to.
// Every process started here is ended by its own pid.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace device_test {

using namespace std::chrono_literals;

struct NullSink {
  std::string name;         // the server's name (its monitor is <name>.monitor)
  std::string description;  // what SDL lists as the device's name
  uint32_t rate_hz;
};

// The environment with some variables replaced.
inline std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    bool replaced = false;
    for (const auto& [k, v] : set) replaced = replaced || kv.compare(0, k.size() + 1, k + "=") == 0;
    if (!replaced) env.push_back(kv);
  }
  for (const auto& [k, v] : set) env.push_back(k + "=" + v);
  return env;
}

// Starts argv[0] (looked up in PATH) with stdout and stderr into out_path.
inline pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::string& out_path) {
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, (out_path + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Sends sig to pid and reaps it; SIGKILL if it has not ended after `grace`.
inline void end_process(pid_t& pid, int sig, std::chrono::milliseconds grace = 3000ms) {
  if (pid <= 0) return;
  ::kill(pid, sig);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  pid = -1;
}

inline bool exited(pid_t pid) {
  int status = 0;
  return pid <= 0 || ::waitpid(pid, &status, WNOHANG) == pid;
}

inline void write_file(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PulseServer {
 public:
  explicit PulseServer(std::vector<NullSink> sinks) : sinks_(std::move(sinks)) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mthell_pulse_XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    for (const char* sub : {"run", "state", "home"}) std::filesystem::create_directories(dir_ / sub);
    // Owner-only, as pulseaudio wants its runtime directory.
    ::chmod((dir_ / "run").c_str(), 0700);
  }
  ~PulseServer() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Starts the server and waits until it takes connections. On failure
  // returns false with the reason (the server's own words if it said any).
  bool start(std::string& why) {
    std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--system=false",
                                     "--exit-idle-time=-1", "--use-pid-file=no", "--realtime=no",
                                     "--high-priority=no", "--log-target=stderr", "--log-level=error"};
    for (const NullSink& s : sinks_) args.push_back("--load=module-null-sink " + null_sink_arguments(s));
    args.push_back("--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_path());
    const std::string log = (dir_ / "server.log").string();
    pid_ = spawn(args, environment(), log);
    if (pid_ <= 0) {
      why = "cannot start pulseaudio (is it installed?)";
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (exited(pid_)) {
        pid_ = -1;
        why = "pulseaudio ended at once: " + read_file(log + ".err");
        return false;
      }
      if (answers()) return true;
      std::this_thread::sleep_for(20ms);
    }
    why = "pulseaudio did not answer within 10 s: " + read_file(log + ".err");
    stop();
    return false;
  }

  // Runs pactl against this server; true if it succeeded, with what it printed.
  bool pactl(const std::vector<std::string>& args, std::string* printed = nullptr) const {
    std::vector<std::string> argv = {"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = (dir_ / "pactl.out").string();
    const pid_t pid = spawn(argv, environment(), out);
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    if (printed) *printed = read_file(out);
    return true;
  }

  // Takes a sink away as a pulled USB card goes, and brings it back.
  bool unplug(const NullSink& sink) {
    std::string modules;
    if (!pactl({"list", "short", "modules"}, &modules)) return false;
    const std::string key = "sink_name=" + sink.name + " ";
    for (size_t at = 0; at < modules.size();) {
      const size_t end = std::min(modules.find('\n', at), modules.size());
      const std::string line = modules.substr(at, end - at);
      if (line.find("module-null-sink") != std::string::npos && line.find(key) != std::string::npos)
        return pactl({"unload-module", line.substr(0, line.find('\t'))});
      at = end + 1;
    }
    return false;
  }
  bool plug(const NullSink& sink) { return pactl({"load-module", "module-null-sink", null_sink_arguments(sink)}); }

  // SIGKILL: the server is gone without a word to its clients.
  void kill_now() { end_process(pid_, SIGKILL); }
  void freeze() { if (pid_ > 0) ::kill(pid_, SIGSTOP); }
  void thaw() { if (pid_ > 0) ::kill(pid_, SIGCONT); }
  void stop() {
    thaw();
    end_process(pid_, SIGTERM);
  }

  std::string address() const { return "unix:" + socket_path(); }
  std::string socket_path() const { return (dir_ / "native").string(); }
  const std::filesystem::path& dir() const { return dir_; }
  // This process's audio goes to this server.
  void use_in_this_process() const { ::setenv("PULSE_SERVER", address().c_str(), 1); }

  // What the server's tools need to find it and to keep out of the real home.
  std::vector<std::string> environment() const {
    return environment_with({{"XDG_RUNTIME_DIR", (dir_ / "run").string()},
                             {"PULSE_RUNTIME_PATH", (dir_ / "run").string()},
                             {"PULSE_STATE_PATH", (dir_ / "state").string()},
                             {"HOME", (dir_ / "home").string()},
                             {"PULSE_SERVER", address()}});
  }

 private:
  bool answers() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path().c_str(), sizeof addr.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }

  static std::string null_sink_arguments(const NullSink& s) {
    return "sink_name=" + s.name + " rate=" + std::to_string(s.rate_hz) +
           " channels=2 norewinds=1 sink_properties=\"device.description='" + s.description + "'\"";
  }

  std::vector<NullSink> sinks_;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

// Records a null sink's monitor as raw mono 16-bit samples.
class MonitorRecorder {
 public:
  ~MonitorRecorder() { end_process(pid_, SIGTERM); }

  // Starts parec and waits until samples arrive: an idle null sink takes a
  // second or so to start delivering, and a recording must not miss the start.
  bool start(const PulseServer& server, const std::string& sink, uint32_t rate_hz, std::string& why) {
    path_ = (server.dir() / (sink + ".raw")).string();
    rate_hz_ = rate_hz;
    pid_ = spawn({"parec", "--latency-msec=20", "--format=s16le", "--channels=1", "--rate=" + std::to_string(rate_hz),
                  "--device=" + sink + ".monitor", "--raw"},
                 server.environment(), path_);
    if (pid_ <= 0) {
      why = "cannot start parec (pulseaudio-utils)";
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::error_code ec;
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::file_size(path_, ec) > 0) return true;
      if (exited(pid_)) {
        pid_ = -1;
        why = "parec ended: " + read_file(path_ + ".err");
        return false;
      }
      std::this_thread::sleep_for(10ms);
    }
    why = "no samples from " + sink + ".monitor within 10 s";
    end_process(pid_, SIGTERM);
    return false;
  }

  // Ends the recording once it has caught up with what was played: it has
  // grown by `quiet` since the call and ends in `quiet` of silence. parec
  // may lag the server a long way on a loaded machine; a fixed wait would
  // cut the end of the signal off. Gives up after `limit`.
  std::vector<int16_t> stop_once_quiet(std::chrono::milliseconds quiet = 200ms, std::chrono::milliseconds limit = 20s) {
    const size_t quiet_samples = static_cast<size_t>(uint64_t{rate_hz_} * static_cast<uint64_t>(quiet.count()) / 1000);
    std::error_code ec;
    const size_t from = static_cast<size_t>(std::filesystem::file_size(path_, ec)) / 2;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const size_t now = static_cast<size_t>(std::filesystem::file_size(path_, ec)) / 2;
      if (now >= from + quiet_samples && quiet_at_end(quiet_samples)) break;
      std::this_thread::sleep_for(20ms);
    }
    return stop();
  }

  // Ends the recording and returns it.
  std::vector<int16_t> stop() {
    end_process(pid_, SIGTERM);
    const std::string bytes = read_file(path_);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }

  uint32_t rate_hz() const { return rate_hz_; }

 private:
  // The last `samples` of the recording so far are all near silence.
  bool quiet_at_end(size_t samples) const {
    std::ifstream in(path_, std::ios::binary | std::ios::ate);
    const auto size = static_cast<size_t>(in.tellg()) / 2;
    if (!in || size < samples) return false;
    std::vector<int16_t> tail(samples);
    in.seekg(static_cast<std::streamoff>((size - samples) * 2));
    in.read(reinterpret_cast<char*>(tail.data()), static_cast<std::streamsize>(samples * 2));
    if (!in) return false;
    return std::all_of(tail.begin(), tail.end(), [](int16_t v) { return v > -64 && v < 64; });
  }

  std::string path_;
  uint32_t rate_hz_ = 0;
  pid_t pid_ = -1;
};

}  // namespace device_test
