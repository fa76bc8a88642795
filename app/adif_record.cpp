/*
 * Builds the text of an ADIF log: a header for a new file, and one line of fields for each
 * contact. The fields are made by adif_field, which drops empty values, so a report not given
 * leaves no tag behind. No file is touched here; the caller writes the strings.
 */
#include "app/adif_record.h"

#include <cinttypes>
#include <cstdio>

#include "app/adif_band.h"

namespace {

std::tm utc_of(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

}  // namespace

// The length is taken from the value itself, so tag and text cannot disagree: MODE with HELL gives
// "<MODE:4>HELL".
std::string adif_field(std::string_view name, std::string_view value) {
  if (value.empty()) return {};
  return "<" + std::string(name) + ":" + std::to_string(value.size()) + ">" + std::string(value);
}

std::string adif_date(std::time_t t) {
  const std::tm tm = utc_of(t);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

std::string adif_time(std::time_t t) {
  const std::tm tm = utc_of(t);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Integer division keeps every Hz without rounding. 14075000 splits into 14 and 75000, and the
// padding to six digits makes it 14.075000 rather than 14.75000.
std::string adif_mhz(uint64_t hz) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%" PRIu64 ".%06" PRIu64, hz / 1000000, hz % 1000000);
  return buf;
}

std::string adif_header(std::time_t now, std::string_view program_version) {
  // Text before the first '<' is free; a line of it says what the file is.
  return "Contact log of mthell, ADIF " + std::string(kAdifVersion) + "\n" + adif_field("ADIF_VER", kAdifVersion) +
         "\n" + adif_field("PROGRAMID", "mthell") + "\n" + adif_field("PROGRAMVERSION", program_version) + "\n" +
         adif_field("CREATED_TIMESTAMP", adif_date(now) + " " + adif_time(now)) + "\n<EOH>\n\n";
}

std::string adif_record(const AdifContact& c) {
  std::string r;
  r += adif_field("CALL", c.call);
  r += adif_field("QSO_DATE", adif_date(c.on));
  r += adif_field("TIME_ON", adif_time(c.on));
  r += adif_field("QSO_DATE_OFF", adif_date(c.off));
  r += adif_field("TIME_OFF", adif_time(c.off));
  // Outside every band the name is empty, so BAND drops out while FREQ stays.
  if (c.dial_hz > 0) {
    r += adif_field("BAND", adif_band_of(c.dial_hz));
    r += adif_field("FREQ", adif_mhz(c.dial_hz));
  }
  r += adif_field("MODE", "HELL");
  r += adif_field("RST_SENT", c.rst_sent);
  r += adif_field("RST_RCVD", c.rst_rcvd);
  r += adif_field("STATION_CALLSIGN", c.station_call);
  r += adif_field("OPERATOR", c.station_call);
  r += adif_field("COMMENT", c.comment);
  return r + "<EOR>\n";
}
