#include "platform/ptt/rig_frequency.h"

#include <hamlib/rig.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/ptt/ptt_session.h"
#include "platform/signals.h"

namespace ptt {

struct RigFrequency::Shared {
  int rig_model = 0;
  std::string port;
  std::chrono::milliseconds read_every{};
  std::mutex mutex;
  std::condition_variable wake;
  bool quit = false;
  bool in_call = false;  // the thread is in a call to Hamlib
  bool keyed = false;    // the rig is keyed: no reading is begun
  uint64_t dial_hz = 0;
  std::chrono::steady_clock::time_point read_at{};
  // Made on the program's thread: Hamlib's table of rigs is not for two
  // threads at once.
  s_rig* rig = nullptr;
};

namespace {

const RigFrequency* installed = nullptr;

// A rig handle told where the rig is and how long to wait for it.
s_rig* make_rig(int rig_model, const std::string& port) {
  s_rig* rig = rig_init(static_cast<rig_model_t>(rig_model));
  if (!rig) return nullptr;
  if (!port.empty()) (void)rig_set_conf(rig, rig_token_lookup(rig, "rig_pathname"), port.c_str());
  (void)rig_set_conf(rig, rig_token_lookup(rig, "timeout"),
                     std::to_string(RigFrequency::kCallTimeout.count()).c_str());
  (void)rig_set_conf(rig, rig_token_lookup(rig, "retry"), "0");
  return rig;
}

}  // namespace

bool RigFrequency::readable_beside_keying(int rig_model) {
  rig_set_debug(RIG_DEBUG_NONE);
  // The model's backend is loaded when first asked for.
  (void)rig_check_backend(static_cast<rig_model_t>(rig_model));
  const rig_caps* caps = rig_get_caps(static_cast<rig_model_t>(rig_model));
  return caps && caps->port_type == RIG_PORT_NETWORK;
}

void RigFrequency::run(std::shared_ptr<Shared> s) {
  bool opened = false;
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
    freq_t hz = 0;
    bool ok = false;
    if (!opened) opened = rig_open(s->rig) == RIG_OK;
    if (opened) {
      ok = rig_get_freq(s->rig, RIG_VFO_CURR, &hz) == RIG_OK && hz > 0;
      // A connection that failed is made anew on the next round.
      if (!ok) {
        rig_close(s->rig);
        opened = false;
      }
    }
    lock.lock();
    s->in_call = false;
    if (ok) {
      s->dial_hz = static_cast<uint64_t>(hz + 0.5);
      s->read_at = std::chrono::steady_clock::now();
    }
    s->wake.wait_for(lock, s->read_every, [&] { return s->quit || s->keyed; });
  }
  lock.unlock();
  if (opened) rig_close(s->rig);
  rig_cleanup(s->rig);
  s->rig = nullptr;
}

void RigFrequency::start(int rig_model, const std::string& port) {
  stop();
  rig_set_debug(RIG_DEBUG_NONE);
  shared_ = std::make_shared<Shared>();
  shared_->rig_model = rig_model;
  shared_->port = port;
  shared_->read_every = read_every_;
  shared_->rig = make_rig(rig_model, port);
  if (!shared_->rig) {
    shared_.reset();
    return;
  }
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
  // A call still out ends within its timeout, and the thread then lets the
  // rig go on its own.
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
