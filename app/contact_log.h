#pragma once
// The station's contact log: an ADIF file (adif_record.h) that each logged
// contact is appended to as one record, the header first when the file is
// new; every record is flushed and synced before the operator is told, and
// the file is never rewritten. A record that could not be written whole is
// taken back to where the file stood, so the next one does not join it.
//
// A contact began at the first of our transmissions while the other station's
// call stood (Tab; since it was last given), or at the first decoded line
// that names the call since the last contact was logged, whichever came
// first (the moment the call was given when neither is known); it ended when
// it was logged. The dial
// frequency and its band go in when the rig can be read.
//
// A log that cannot be written, or a file that is not an ADIF log (or ends in
// a record cut short), is said once; nothing is written to a file that is not
// a log, and the run goes on.
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "platform/contact_log.h"
#include "platform/sample_clock.h"
#include "receive/tape/rx_lines.h"

// $XDG_DATA_HOME/mthell/mthell.adi (~/.local/share/mthell/mthell.adi);
// empty when neither XDG_DATA_HOME nor HOME is set.
std::string default_log_path();

// Why the file at `path` is not a log to append to ("it is not an ADIF
// log"), empty when it is one or does not exist.
std::string malformed_log(const std::string& path);

class ContactLogFile final : public platform::ContactLog, public platform::TickListener {
 public:
  // `make_directory`: the file's directory is made when missing (the
  // default place).
  ContactLogFile(std::string path, bool make_directory);

  // Looks at the file as it stands before the first contact.
  void check();
  // The decoded lines, for when a contact began (without them only our
  // transmissions count).
  void read_lines_from(std::function<std::deque<receive::RxLine>()> lines) { lines_ = std::move(lines); }
  // The dial frequency in Hz, 0 when not known.
  void read_dial_from(std::function<uint64_t()> dial) { dial_ = std::move(dial); }
  // The time now (UTC seconds); the system's clock unless a test says
  // otherwise. The run counts as starting now.
  void set_clock(std::function<double()> utc_now) {
    utc_now_ = std::move(utc_now);
    since_ = utc_now_();
  }

  std::string log_contact(const std::string& call, const std::string& rst_sent,
                          const std::string& rst_rcvd) override;
  // Follows our transmissions and the call that stands.
  void on_tick() override;

  // The call of the last contact logged, empty before the first.
  const std::string& last_logged() const { return last_logged_; }
  // A failure not said yet, once; empty when there is none.
  std::string take_notice();

 private:
  // When the contact with `call` began, by what is known now.
  std::time_t began(const std::string& call, std::time_t now) const;
  bool append(const std::string& text, std::string& cause);
  void fail(const std::string& cause);

  std::string path_;
  bool make_directory_;
  std::function<std::deque<receive::RxLine>()> lines_;
  std::function<uint64_t()> dial_;
  std::function<double()> utc_now_;
  std::string broken_;      // why the file is not a log: nothing is written to it
  std::string last_cause_;  // the last failure, said once
  std::string notice_;
  std::string last_logged_;
  double since_ = 0;        // the last contact logged (or the run's start)
  bool sending_ = false;
  double over_began_ = 0;
  std::string standing_call_;
  std::map<std::string, double> first_over_;  // by call: the first transmission while it stood
  std::map<std::string, double> given_at_;    // by call: when it was given
};

// The log of this run, for the status row: nullptr without one.
const ContactLogFile* running_contact_log();
void set_running_contact_log(const ContactLogFile* log);
