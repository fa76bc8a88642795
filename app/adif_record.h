#pragma once
// Contacts in ADIF 3.1, the format logbooks and QSL services read: each
// field `<NAME:LENGTH>value` with the value's length in bytes, a header that
// ends in <EOH>, each record in <EOR>; dates YYYYMMDD and times HHMMSS in
// UTC, the frequency in MHz.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

inline constexpr const char* kAdifVersion = "3.1.4";

struct AdifContact {
  std::string call;          // the other station's
  std::time_t on = 0;        // when the contact began (UTC seconds)
  std::time_t off = 0;       // when it ended
  std::string station_call;  // ours: STATION_CALLSIGN and OPERATOR
  std::string rst_sent;      // empty: not given
  std::string rst_rcvd;
  uint64_t dial_hz = 0;      // 0: not known (no FREQ, no BAND)
  std::string comment;       // the mode's details
};

// One field, or nothing for an empty value.
std::string adif_field(std::string_view name, std::string_view value);
// The header of a new log file, created at `now`.
std::string adif_header(std::time_t now, std::string_view program_version);
// One record: its fields and <EOR>, a line end after it.
std::string adif_record(const AdifContact& c);
// "20270102" and "104259" for a time.
std::string adif_date(std::time_t t);
std::string adif_time(std::time_t t);
// "14.075000": MHz to the Hz.
std::string adif_mhz(uint64_t hz);
