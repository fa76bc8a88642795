#include "platform/ptt/rig_frequency.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "platform/ptt/ptt_session.h"
#include "platform/ptt/ptt_settings.h"
#include "platform/signals.h"

namespace ptt {

struct RigFrequency::Shared {
  std::string host;
  std::string port;
  std::chrono::milliseconds read_every{};
  std::mutex mutex;
  std::condition_variable wake;
  bool quit = false;
  bool in_call = false;  // the thread waits for the daemon
  bool keyed = false;    // the rig is keyed: no reading is begun
  uint64_t dial_hz = 0;
  std::chrono::steady_clock::time_point read_at{};
};

namespace {

const RigFrequency* installed = nullptr;
constexpr const char* kDefaultHost = "127.0.0.1";
constexpr const char* kDefaultPort = "4532";

// host:port as rigctld's clients take it ("[::1]:4532", "host", "host:port").
void split_address(const std::string& address, std::string& host, std::string& port) {
  host = kDefaultHost;
  port = kDefaultPort;
  if (address.empty()) return;
  if (address.front() == '[') {
    const size_t close = address.find(']');
    host = address.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    if (close != std::string::npos && close + 1 < address.size() && address[close + 1] == ':')
      port = address.substr(close + 2);
    return;
  }
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos || address.find(':') != colon) {
    host = address;  // a name alone, or a bare IPv6 address
    return;
  }
  host = address.substr(0, colon);
  if (colon + 1 < address.size()) port = address.substr(colon + 1);
}

// Waits for the socket to be ready for `events`, at most the call's timeout.
bool ready(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, static_cast<int>(RigFrequency::kCallTimeout.count()));
    if (n < 0 && errno == EINTR) continue;
    return n == 1 && (p.revents & events) != 0;
  }
}

// A connection to the daemon, made within the call's timeout; -1 when none.
int connect_to(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int error = 0;
    socklen_t len = sizeof error;
    const bool at_once = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
    if (!at_once && (errno != EINPROGRESS || !ready(fd, POLLOUT) ||
                     ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0)) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

// Asks the daemon for the dial (`f`): its answer is the frequency in Hz on a
// line of its own. 0 when it did not answer so within the timeout.
uint64_t read_dial(int fd) {
  static constexpr char kAsk[] = "f\n";
  if (::send(fd, kAsk, sizeof kAsk - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kAsk - 1)) return 0;
  std::string line;
  while (line.find('\n') == std::string::npos && line.size() < 256) {
    if (!ready(fd, POLLIN)) return 0;
    char buf[128];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    line.append(buf, static_cast<size_t>(n));
  }
  // "14075000" (older daemons "14075000.000000"); an error is "RPRT -N".
  char* end = nullptr;
  const double hz = std::strtod(line.c_str(), &end);
  if (end == line.c_str() || (*end != '\n' && *end != '\r') || !(hz > 0) || hz > 1e12) return 0;
  return static_cast<uint64_t>(hz + 0.5);
}

}  // namespace

bool RigFrequency::readable_beside_keying(int rig_model) { return rig_model == kDefaultRigModel; }

void RigFrequency::run(std::shared_ptr<Shared> s) {
  int fd = -1;
  std::unique_lock<std::mutex> lock(s->mutex);
  while (!s->quit) {
    if (s->keyed) {
      // What was read before the keying holds through it.
      if (s->dial_hz > 0) s->read_at = std::chrono::steady_clock::now();
      s->wake.wait_for(lock, s->read_every, [&] { return s->quit || !s->keyed; });
      continue;
    }
    s->in_call = true;
    lock.unlock();
    if (fd < 0) fd = connect_to(s->host, s->port);
    const uint64_t hz = fd >= 0 ? read_dial(fd) : 0;
    // A connection that failed is made anew on the next round.
    if (hz == 0 && fd >= 0) {
      ::close(fd);
      fd = -1;
    }
    lock.lock();
    s->in_call = false;
    if (hz > 0) {
      s->dial_hz = hz;
      s->read_at = std::chrono::steady_clock::now();
    }
    s->wake.wait_for(lock, s->read_every, [&] { return s->quit || s->keyed; });
  }
  lock.unlock();
  if (fd >= 0) ::close(fd);
}

void RigFrequency::start(int rig_model, const std::string& port) {
  stop();
  if (!readable_beside_keying(rig_model)) return;
  shared_ = std::make_shared<Shared>();
  split_address(port, shared_->host, shared_->port);
  shared_->read_every = read_every_;
  // The thread leaves signals to the program's own thread.
  const platform::SignalsBlocked signals_to_main;
  worker_ = std::thread(run, shared_);
}

uint64_t RigFrequency::dial_hz() const {
  if (!shared_) return 0;
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (shared_->dial_hz == 0 || std::chrono::steady_clock::now() - shared_->read_at > stale_) return 0;
  return shared_->dial_hz;
}

void RigFrequency::stop() {
  if (!worker_.joinable()) return;
  bool in_call = false;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->quit = true;
    in_call = shared_->in_call;
  }
  shared_->wake.notify_all();
  // A call still out ends within its timeout, and the thread then closes
  // its connection on its own.
  if (in_call) {
    worker_.detach();
  } else {
    worker_.join();
  }
  shared_.reset();
}

void RigFrequency::set_keyed(bool keyed) {
  if (!shared_) return;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->keyed == keyed) return;
    shared_->keyed = keyed;
  }
  shared_->wake.notify_all();
}

void RigFrequency::on_tick() { set_keyed(ptt_keyed()); }

RigFrequency::~RigFrequency() {
  if (installed == this) installed = nullptr;
  stop();
}

const RigFrequency* rig_frequency() { return installed; }
void set_rig_frequency(const RigFrequency* reader) { installed = reader; }

}  // namespace ptt
