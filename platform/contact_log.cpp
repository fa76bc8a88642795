/*
 * Forwards each contact to the log installed at that moment and hands its answer back unchanged.
 */
#include "platform/contact_log.h"

namespace platform {
namespace {
// Never deleted here: a log must stay alive until another, or nullptr, is installed.
ContactLog* installed = nullptr;
}  // namespace

void install_contact_log(ContactLog* log) { installed = log; }

std::string log_contact(const std::string& call, const std::string& rst_sent, const std::string& rst_rcvd) {
  if (!installed) return "No contact log in this run";
  return installed->log_contact(call, rst_sent, rst_rcvd);
}

}  // namespace platform
