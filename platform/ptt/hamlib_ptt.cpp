#include "platform/ptt/hamlib_ptt.h"

#include <hamlib/rig.h>

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/ptt/device_access.h"

namespace ptt {
namespace {

// Hamlib's message for a status, without its line break.
std::string hamlib_message(int status) {
  std::string m = rigerror2(status);
  while (!m.empty() && (m.back() == '\n' || m.back() == '\r' || m.back() == ' ')) m.pop_back();
  return m;
}

// Whether this process may not open the file at path for reading and writing
// (Hamlib does not pass on why a serial port would not open).
bool access_denied(const std::string& path) { return ::access(path.c_str(), R_OK | W_OK) != 0 && errno == EACCES; }

}  // namespace

HamlibPtt::HamlibPtt(int rig_model, std::string port) : rig_model_(rig_model), port_(std::move(port)) {}

HamlibPtt::~HamlibPtt() { close(); }

std::string HamlibPtt::where() const {
  std::string w = "rig model " + std::to_string(rig_model_);
  if (!tried_.empty()) w += " at " + tried_;
  return w;
}

bool HamlibPtt::open(std::string& error) {
  close();
  // Hamlib traces to stderr by default, which would run over the screen.
  rig_set_debug(RIG_DEBUG_NONE);
  rig_ = rig_init(static_cast<rig_model_t>(rig_model_));
  if (!rig_) {
    error = "PTT: Hamlib knows no rig model " + std::to_string(rig_model_) + " (rigctl -l lists them)";
    return false;
  }
  const token_t pathname = rig_token_lookup(rig_, "rig_pathname");
  tried_ = port_;
  if (!port_.empty()) {
    const int st = rig_set_conf(rig_, pathname, port_.c_str());
    if (st != RIG_OK) {
      error = "PTT: " + where() + ": " + hamlib_message(st);
      close();
      return false;
    }
  } else {
    // The model's own default (rigctld: 127.0.0.1:4532), so that a failure
    // names the address that was tried.
    char buf[HAMLIB_FILPATHLEN] = {};
    if (rig_get_conf2(rig_, pathname, buf, sizeof buf) == RIG_OK) tried_ = buf;
  }
  const int st = rig_open(rig_);
  if (st != RIG_OK) {
    std::string hint = static_cast<rig_model_t>(rig_model_) == RIG_MODEL_NETRIGCTL ? " (is rigctld running there?)"
                                                                                   : " (check --rig-port and the cable)";
    if (!tried_.empty() && tried_.front() == '/' && access_denied(tried_)) hint = " " + serial_access_hint(tried_);
    error = "PTT: cannot reach " + where() + ": " + hamlib_message(st) + hint;
    close();
    return false;
  }
  opened_ = true;
  // The rig starts unkeyed whatever state it was left in.
  if (!set_ptt(false, error)) {
    close();
    return false;
  }
  return true;
}

bool HamlibPtt::set_ptt(bool on, std::string& error) {
  if (!opened_) {
    error = "PTT: " + where() + " is not open";
    return false;
  }
  const int st = rig_set_ptt(rig_, RIG_VFO_CURR, on ? RIG_PTT_ON : RIG_PTT_OFF);
  if (st == RIG_OK) return true;
  error = "PTT: " + where() + " did not take PTT " + (on ? "on" : "off") + ": " + hamlib_message(st);
  // A rig (or rigctld started without -P RIG) that has no CAT PTT refuses the
  // parameter.
  if (st == -RIG_EINVAL || st == -RIG_ENAVAIL || st == -RIG_ENIMPL)
    error += " (does the rig key by CAT? for rigctld give -P RIG)";
  return false;
}

std::optional<bool> HamlibPtt::read_ptt(std::string& error) {
  error.clear();
  if (!opened_) {
    error = "PTT: " + where() + " is not open";
    return std::nullopt;
  }
  ptt_t ptt = RIG_PTT_OFF;
  const int st = rig_get_ptt(rig_, RIG_VFO_CURR, &ptt);
  if (st == RIG_OK) return ptt != RIG_PTT_OFF;
  // A rig that cannot report its PTT cannot tell; one that did not answer
  // has failed.
  if (st == -RIG_EINVAL || st == -RIG_ENAVAIL || st == -RIG_ENIMPL) return std::nullopt;
  error = "PTT: " + where() + " did not report its PTT: " + hamlib_message(st);
  return std::nullopt;
}

GuardPlan HamlibPtt::guard_plan() const {
  GuardPlan plan;
  const rig_caps* caps = rig_get_caps(static_cast<rig_model_t>(rig_model_));
  if (caps && caps->port_type == RIG_PORT_NETWORK) {
    plan.kind = GuardPlan::Kind::kHamlib;
    plan.rig_model = rig_model_;
    plan.rig_port = port_;
  } else {
    // A rig on a line of its own takes one client at a time.
    plan.kind = GuardPlan::Kind::kReopen;
    plan.settings.method = PttMethod::kHamlib;
    plan.settings.rig_model = rig_model_;
    plan.settings.rig_port = port_;
  }
  return plan;
}

void HamlibPtt::close() {
  if (!rig_) return;
  if (opened_) {
    // Best effort: a rig that no longer answers cannot be unkeyed from here.
    (void)rig_set_ptt(rig_, RIG_VFO_CURR, RIG_PTT_OFF);
    rig_close(rig_);
    opened_ = false;
  }
  rig_cleanup(rig_);
  rig_ = nullptr;
}

}  // namespace ptt
