// The contact log as it stands before a contact is logged: the fuzz bytes
// are the file. A file taken as a log gets the record appended, its own bytes
// kept as they were, and one that read as ADIF still reads so, a record
// more; a file refused is left as it is.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "app/contact_log.h"
#include "fuzz/fuzz_rig.h"
#include "tests/support/adif_reader.h"

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A directory of this process's own, gone at its end.
char log_dir[] = "/tmp/mthell-contact-log-fuzz-XXXXXX";

const std::string& log_path() {
  static const std::string path = [] {
    if (!::mkdtemp(log_dir)) std::abort();
    std::atexit([] { ::rmdir(log_dir); });
    return std::string(log_dir) + "/mthell.adi";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = log_path();
  const std::string before(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << before;
  }
  const std::string refused = malformed_log(path);
  const test_support::AdifFile read_before = test_support::read_adif(before);
  ContactLogFile log(path, false);
  log.set_clock([] { return 1798886579.0; });
  const std::string said = log.log_contact("DL1ABC", "599", "599");
  const std::string after = read_all(path);
  if (!refused.empty()) {
    fuzz::require(after == before, "a file refused is left as it is");
    fuzz::require(said.find("not logged") != std::string::npos, "a file refused logs nothing");
    fuzz::require(read_before.error != "" || before.size() > 64 * 1024, "a file that reads as ADIF is taken");
  } else {
    fuzz::require(said.rfind("Logged DL1ABC", 0) == 0, "a file taken is logged to");
    fuzz::require(after.compare(0, before.size(), before) == 0, "what the file held stays as it was");
    if (read_before.error.empty()) {
      const test_support::AdifFile read_after = test_support::read_adif(after);
      fuzz::require(read_after.error.empty(), "a log that read as ADIF still does");
      fuzz::require(read_after.records.size() == read_before.records.size() + 1, "one record more");
    }
  }
  ::unlink(path.c_str());
  return 0;
}
