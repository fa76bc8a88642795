#pragma once
// The contact log as the console sees it: the operator takes the reports and
// asks for the contact to be logged; the installed log adds what the console
// does not know (when the contact began and ended, the dial frequency) and
// keeps the record.
#include <string>

namespace platform {

class ContactLog {
 public:
  virtual ~ContactLog() = default;
  // Logs the contact with `call` and the reports given (RST sent and
  // received). Returns a line for the operator: what was logged, or why not.
  virtual std::string log_contact(const std::string& call, const std::string& rst_sent,
                                  const std::string& rst_rcvd) = 0;
};

// nullptr: no log; log_contact() then says so.
void install_contact_log(ContactLog* log);
std::string log_contact(const std::string& call, const std::string& rst_sent, const std::string& rst_rcvd);

}  // namespace platform
