/*
 * Appends logged contacts to an ADIF file and works out when each one began. on_tick notes when a
 * call was given and when the first transmission to it started; log_contact checks the file again,
 * asks began() for the start, and hands the record to append(), which syncs it. The notes on a
 * call are dropped only once its record is written. Failures go two ways: into the text
 * log_contact returns, and through fail() into a notice fetched with take_notice().
 */
#include "app/contact_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "app/adif_record.h"
#include "app/cq_repeat_watch.h"
#include "console/console.h"
#include "console/other_call.h"
#include "state/callsign.h"
#include "state/modes.h"
#include "version.h"

namespace {

// How much of each end of the file is looked at: the header's end near the
// start, the last record's end at the end.
constexpr size_t kLooked = 64 * 1024;

// Not owned: whoever sets it must replace it before that log is destroyed.
const ContactLogFile* running = nullptr;

double system_utc() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The cast matters: tolower is undefined for negative char values, which bytes above 127 can be.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Makes the directory and those above it that are missing (private to the user, as XDG asks).
bool make_directories(const std::string& dir, std::string& cause) {
  if (dir.empty()) return true;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return true;
  const size_t slash = dir.find_last_of('/');
  // Parents come first, since mkdir makes one level only. EEXIST below is no failure, because
  // another process may make the directory between the stat and the mkdir.
  if (slash != std::string::npos && slash > 0 && !make_directories(dir.substr(0, slash), cause)) return false;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    cause = "cannot make " + dir + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// "x.adi" gives ".", "/x.adi" gives "/", "/a/x.adi" gives "/a".
std::string parent_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes all of text, or says why not.
bool write_all(int fd, const std::string& text) {
  // write may take only part of the text, so the loop goes on from what is done.
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, yet the caller builds its message from errno.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// "Concurrent MT Hell, speed setting 2, USB, Big Text Mode": the transmit setting.
std::string mode_comment() {
  return "Concurrent MT Hell, speed setting " + std::to_string(console_speed()) + (usblsb < 0 ? ", LSB" : ", USB") +
         (bl ? ", Big Text Mode" : "");
}

std::string hhmm(std::time_t t) {
  const std::string s = adif_time(t);
  return s.substr(0, 4) + "Z";
}

}  // namespace

std::string default_log_path() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string base;
  // A relative XDG_DATA_HOME is passed over and HOME is tried instead.
  if (data && data[0] == '/') {
    base = data;
  } else if (const char* home = std::getenv("HOME"); home && home[0] != '\0') {
    base = std::string(home) + "/.local/share";
  } else {
    return {};
  }
  return base + "/mthell/mthell.adi";
}

std::string malformed_log(const std::string& path) {
  // Without waiting for a writer: a FIFO is no log.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // A file that cannot be opened, a missing one included, raises no objection here; append() opens
  // it again and reports its own error.
  if (fd < 0) return {};
  struct stat st {};
  std::string why;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "it is not a file";
  } else if (st.st_size > 0) {
    const size_t size = static_cast<size_t>(st.st_size);
    // In a file shorter than both pieces together they overlap, and up to 64 KiB each holds the
    // whole file.
    std::string head(std::min(size, kLooked), '\0'), tail(std::min(size, kLooked), '\0');
    const bool read = ::pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
                      ::pread(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())) ==
                          static_cast<ssize_t>(tail.size());
    head = lower(head);
    tail = lower(tail);
    const size_t first = head.find_first_not_of(" \t\r\n");
    if (!read) {
      why = std::string("cannot read it: ") + std::strerror(errno ? errno : EIO);
    } else if (first == std::string::npos || (head[first] != '<' && head.find("<eoh>") == std::string::npos)) {
      // A header is text up to <EOH>; a file without one starts with a field.
      why = "it is not an ADIF log";
    } else {
      // The later of the last <eor> and <eoh> is where whole content ends, and 5 is the length of
      // either mark. A '<' beyond it opens a field whose record never closed: "<eor>\n<call:4>" is
      // cut short, "<eor>\n" is whole. With neither mark in the tail, any '<' counts.
      const size_t eor = tail.rfind("<eor>"), eoh = tail.rfind("<eoh>");
      const size_t last = eor == std::string::npos ? eoh : eoh == std::string::npos ? eor : std::max(eor, eoh);
      const size_t rest = last == std::string::npos ? 0 : last + 5;
      if (tail.find('<', rest) != std::string::npos) why = "it ends in a record cut short";
    }
  }
  ::close(fd);
  return why;
}

ContactLogFile::ContactLogFile(std::string path, bool make_directory)
    : path_(std::move(path)), make_directory_(make_directory), utc_now_(system_utc) {
  since_ = utc_now_();
}

// Creates nothing: a file that does not exist yet passes, and is made by the first append().
void ContactLogFile::check() {
  broken_ = malformed_log(path_);
  if (!broken_.empty()) {
    fail(broken_ + "; no contact is logged there");
    return;
  }
  if (::access(path_.c_str(), F_OK) == 0 && ::access(path_.c_str(), W_OK) != 0) fail(std::strerror(errno));
}

// Only a repeat of the latest cause is kept quiet; causes A, B, A in turn give three notices.
void ContactLogFile::fail(const std::string& cause) {
  const std::string line = "contact log " + path_ + ": " + cause;
  if (line == last_cause_) return;
  last_cause_ = line;
  notice_ = line;
}

std::string ContactLogFile::take_notice() { return std::exchange(notice_, std::string()); }

void ContactLogFile::on_tick() {
  const std::string call = other_call;
  const bool sending = console_buffer_ms() > 0 || console_in_cw_id();
  // Runs only when the standing call changes. Leaving a call forgets its times, so coming back to
  // it later starts a new contact.
  if (call != standing_call_) {
    // A call that no longer stands has no contact to log.
    first_over_.erase(standing_call_);
    given_at_.erase(standing_call_);
    standing_call_ = call;
    if (!call.empty() && !given_at_.count(call)) given_at_[call] = utc_now_();
  }
  // The start of a transmission is noted before it is used below. A call given in the middle of
  // one therefore takes that transmission's start, which may be earlier than the moment it was
  // given.
  if (sending && !sending_) over_began_ = utc_now_();
  sending_ = sending;
  if (sending && !call.empty() && !first_over_.count(call)) first_over_[call] = over_began_;
}

// Starts from now and moves back to the earliest evidence. With since_ at 900, a first
// transmission at 1000 and a line naming the call at 940, the result is 940; a line at 880 belongs
// to the time before the last logged contact and is skipped.
std::time_t ContactLogFile::began(const std::string& call, std::time_t now) const {
  double first = static_cast<double>(now);
  bool known = false;
  if (const auto it = first_over_.find(call); it != first_over_.end()) {
    first = it->second;
    known = true;
  }
  if (lines_) {
    for (const receive::RxLine& line : lines_()) {
      if (line.start_s < since_ || line.start_s >= first) continue;
      if (!names_call(line.text, call)) continue;
      first = line.start_s;
      known = true;
      // Stopping at the first match finds the earliest only while the lines come oldest first.
      break;
    }
  }
  // Used only when neither a transmission nor a line is known; min keeps the result from passing
  // now.
  if (!known) {
    if (const auto it = given_at_.find(call); it != given_at_.end()) first = std::min(first, it->second);
  }
  return static_cast<std::time_t>(std::floor(first));
}

bool ContactLogFile::append(const std::string& record, std::string& cause) {
  if (make_directory_ && !make_directories(parent_of(path_), cause)) return false;
  // O_NONBLOCK makes opening a FIFO without a reader fail at once instead of hanging; other things
  // that are not regular files are refused after fstat.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) {
    cause = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    cause = "it is not a file";
    ::close(fd);
    return false;
  }
  // An existing but empty file gets the header too. Header and record go out as one text, so a
  // failure takes both back.
  const bool fresh = st.st_size == 0;
  const std::string text = fresh ? adif_header(static_cast<std::time_t>(utc_now_()), MTHELL_VERSION) + record : record;
  bool ok = write_all(fd, text) && ::fsync(fd) == 0;
  if (!ok) {
    // The cause is read before ftruncate and fsync, which may overwrite errno.
    cause = std::strerror(errno);
    // What went in of this record is taken back: the file ends in a whole record.
    if (::ftruncate(fd, st.st_size) == 0) (void)::fsync(fd);
  }
  // close can report a late write error. An earlier cause is kept, as it is the one that explains
  // the failure.
  if (::close(fd) != 0 && ok) {
    cause = std::strerror(errno);
    ok = false;
  }
  if (ok && fresh) {
    // The new file's name is kept too.
    const int dir = ::open(parent_of(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      (void)::fsync(dir);
      ::close(dir);
    }
  }
  return ok;
}

std::string ContactLogFile::log_contact(const std::string& call, const std::string& rst_sent,
                                        const std::string& rst_rcvd) {
  // Path and directory failures end in the returned text; this one sets no notice.
  if (path_.empty()) return call + " not logged: no place for the log (set --log FILE)";
  // Looked at again each time: the file may have changed since (another
  // program writing to it, or a file that was no log moved aside).
  broken_ = malformed_log(path_);
  if (!broken_.empty()) {
    fail(broken_ + "; no contact is logged there");
    return call + " not logged: " + path_ + ": " + broken_;
  }
  const double now = utc_now_();
  AdifContact c;
  c.call = call;
  c.off = static_cast<std::time_t>(std::floor(now));
  // Keeps the start from lying after the end.
  c.on = std::min(began(call, c.off), c.off);
  c.station_call = callsign;
  c.rst_sent = rst_sent;
  c.rst_rcvd = rst_rcvd;
  c.dial_hz = dial_ ? dial_() : 0;
  c.comment = mode_comment();
  std::string cause;
  if (!append(adif_record(c), cause)) {
    fail(cause);
    return call + " not logged: " + path_ + ": " + cause;
  }
  // Reached only after a successful append. A failed attempt leaves the call's times as they were,
  // so a second try still finds the same start. since_ moves up so that lines of this contact do
  // not count for the next one.
  last_logged_ = call;
  since_ = now;
  first_over_.erase(call);
  given_at_.erase(call);
  // Gives for instance "Logged <call> 1042Z-1055Z 599/- 14.075000 MHz": a lone missing report
  // shows as "-", and with both missing the pair is left out.
  std::string said = "Logged " + call + " " + hhmm(c.on) + "-" + hhmm(c.off);
  if (!rst_sent.empty() || !rst_rcvd.empty())
    said += " " + (rst_sent.empty() ? std::string("-") : rst_sent) + "/" + (rst_rcvd.empty() ? "-" : rst_rcvd);
  if (c.dial_hz > 0) said += " " + adif_mhz(c.dial_hz) + " MHz";
  return said;
}

const ContactLogFile* running_contact_log() { return running; }
void set_running_contact_log(const ContactLogFile* log) { running = log; }
