// The contact log: ADIF records read back by a strict reader (lengths in
// bytes, dates and times in UTC, the band table), the file appended to and
// never rewritten, a log that cannot be written or is no log said once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/adif_band.h"
#include "app/adif_record.h"
#include "app/contact_log.h"
#include "app/status_line.h"
#include "console/other_call.h"
#include "state/callsign.h"
#include "support/adif_reader.h"
#include "support/run_program.h"
#include "support/small_filesystem.h"

namespace {

using test_support::read_adif;
using test_support::read_file;
using test_support::write_file;

constexpr std::time_t kOn = 1798886579;    // 2027-01-02 10:42:59Z
constexpr std::time_t kNewYear = 1798761510;  // 2026-12-31 23:58:30Z

AdifContact contact() {
  AdifContact c;
  c.call = "DL1ABC/P";
  c.on = kNewYear;
  c.off = kNewYear + 150;  // over midnight: 2027-01-01 00:01:00Z
  c.station_call = "G4ABC";
  c.rst_sent = "599";
  c.rst_rcvd = "-12";
  c.dial_hz = 14075000;
  c.comment = "Concurrent MT Hell, speed setting 2, LSB, Big Text Mode";
  return c;
}

TEST(AdifRecord, EveryFieldReadsBackWithItsLengthInBytes) {
  const std::string text = adif_header(kOn, "0.1.0") + adif_record(contact());
  const test_support::AdifFile f = read_adif(text);
  ASSERT_EQ(f.error, "") << text;
  EXPECT_EQ(f.header.at("ADIF_VER"), "3.1.4");
  EXPECT_EQ(f.header.at("PROGRAMID"), "mthell");
  EXPECT_EQ(f.header.at("CREATED_TIMESTAMP"), "20270102 104259");
  ASSERT_EQ(f.records.size(), 1u);
  const std::map<std::string, std::string> want = {
      {"CALL", "DL1ABC/P"},        {"QSO_DATE", "20261231"},  {"TIME_ON", "235830"},
      {"QSO_DATE_OFF", "20270101"}, {"TIME_OFF", "000100"},    {"BAND", "20m"},
      {"FREQ", "14.075000"},       {"MODE", "HELL"},          {"RST_SENT", "599"},
      {"RST_RCVD", "-12"},         {"STATION_CALLSIGN", "G4ABC"}, {"OPERATOR", "G4ABC"},
      {"COMMENT", "Concurrent MT Hell, speed setting 2, LSB, Big Text Mode"}};
  EXPECT_EQ(f.records[0], want);
  EXPECT_NE(text.find("<MODE:4>HELL"), std::string::npos);
}

TEST(AdifRecord, WhatIsNotKnownIsLeftOut) {
  AdifContact c = contact();
  c.dial_hz = 0;
  c.rst_sent.clear();
  c.rst_rcvd.clear();
  const test_support::AdifFile f = read_adif(adif_record(c));
  ASSERT_EQ(f.error, "");
  ASSERT_EQ(f.records.size(), 1u);
  for (const char* name : {"FREQ", "BAND", "RST_SENT", "RST_RCVD"}) EXPECT_EQ(f.records[0].count(name), 0u) << name;
  EXPECT_EQ(adif_field("X", ""), "");
  // A dial outside every band keeps its frequency and names no band.
  c.dial_hz = 26965000;
  const test_support::AdifFile cb = read_adif(adif_record(c));
  ASSERT_EQ(cb.records.size(), 1u);
  EXPECT_EQ(cb.records[0].at("FREQ"), "26.965000");
  EXPECT_EQ(cb.records[0].count("BAND"), 0u);
}

// The band of a dial frequency, edges counted in.
struct BandCase {
  uint64_t hz;
  const char* band;
};
class AdifBandOf : public ::testing::TestWithParam<BandCase> {};
TEST_P(AdifBandOf, NamesTheBand) { EXPECT_EQ(adif_band_of(GetParam().hz), GetParam().band) << GetParam().hz; }
INSTANTIATE_TEST_SUITE_P(Edges, AdifBandOf,
                         ::testing::Values(BandCase{0, ""}, BandCase{135700, "2190m"}, BandCase{475000, "630m"},
                                           BandCase{1799999, ""}, BandCase{1800000, "160m"},
                                           BandCase{2000000, "160m"}, BandCase{2000001, ""},
                                           BandCase{3580000, "80m"}, BandCase{5357000, "60m"},
                                           BandCase{7040000, "40m"}, BandCase{10140000, "30m"},
                                           BandCase{14075000, "20m"}, BandCase{14350001, ""},
                                           BandCase{18100000, "17m"}, BandCase{21075000, "15m"},
                                           BandCase{24920000, "12m"}, BandCase{28075000, "10m"},
                                           BandCase{54000000, "6m"}, BandCase{54000001, "5m"},
                                           BandCase{70200000, "4m"}, BandCase{144100000, "2m"},
                                           BandCase{432200000, "70cm"}, BandCase{1296200000, "23cm"},
                                           BandCase{10368000000ULL, "3cm"}, BandCase{24048000000ULL, "1.25cm"}));

TEST(AdifBands, LieInOrderWithoutOverlap) {
  size_t n = 0;
  const AdifBand* bands = adif_bands(n);
  ASSERT_GT(n, 0u);
  for (size_t i = 0; i < n; ++i) {
    EXPECT_LE(bands[i].lowest_hz, bands[i].highest_hz) << bands[i].name;
    if (i > 0) {
      EXPECT_LT(bands[i - 1].highest_hz, bands[i].lowest_hz) << bands[i].name;
    }
  }
}

class ContactLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test_support::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::strcpy(callsign, "G4ABC");
    std::strcpy(other_call, "DL1ABC");
  }
  void TearDown() override { other_call[0] = '\0'; }
  // A log whose clock reads `now`.
  void use_clock(ContactLogFile& log) {
    log.set_clock([this] { return now; });
  }
  std::filesystem::path dir;
  double now = static_cast<double>(kOn);
};

TEST_F(ContactLogFileTest, AppendsRecordsOneAtATimeAndNeverRewrites) {
  const auto path = dir / "new" / "dir" / "mthell.adi";
  ContactLogFile log(path.string(), true);
  use_clock(log);
  log.check();
  EXPECT_EQ(log.take_notice(), "");
  now += 60;
  log.on_tick();  // the call stands from here
  now += 240;
  const std::string said = log.log_contact("DL1ABC", "599", "579");
  EXPECT_EQ(said, "Logged DL1ABC 1043Z-1047Z 599/579") << said;
  EXPECT_EQ(log.last_logged(), "DL1ABC");
  const std::string first = read_file(path);
  // The directory was made, the header written once.
  EXPECT_EQ((std::filesystem::status(path.parent_path()).permissions() & std::filesystem::perms::all),
            std::filesystem::perms::owner_all);
  std::strcpy(other_call, "OK1AB");
  log.on_tick();
  now += 100;
  EXPECT_EQ(log.log_contact("OK1AB", "", "599").rfind("Logged OK1AB", 0), 0u);
  const std::string both = read_file(path);
  EXPECT_EQ(both.substr(0, first.size()), first);
  const test_support::AdifFile f = read_adif(both);
  ASSERT_EQ(f.error, "") << both;
  ASSERT_EQ(f.records.size(), 2u);
  EXPECT_EQ(f.records[0].at("CALL"), "DL1ABC");
  EXPECT_EQ(f.records[0].at("TIME_ON"), "104359");  // when the call was given
  EXPECT_EQ(f.records[0].at("TIME_OFF"), "104759");
  EXPECT_EQ(f.records[1].at("CALL"), "OK1AB");
  EXPECT_EQ(f.records[1].count("RST_SENT"), 0u);
  EXPECT_EQ(f.records[1].at("TIME_ON"), "104759");
  EXPECT_EQ(f.records[1].at("TIME_OFF"), "104939");
  // A log that exists already gets no second header.
  ContactLogFile again(path.string(), false);
  use_clock(again);
  again.check();
  EXPECT_EQ(again.take_notice(), "");
  again.log_contact("DL1ABC", "599", "599");
  const test_support::AdifFile f3 = read_adif(read_file(path));
  ASSERT_EQ(f3.error, "");
  EXPECT_EQ(f3.records.size(), 3u);
}

// The first decoded line that names the call, since the last contact was
// logged, is where the contact began when it came before our transmissions.
TEST_F(ContactLogFileTest, ContactBeganAtTheFirstDecodedLineNamingTheCall) {
  const auto path = dir / "log.adi";
  ContactLogFile log(path.string(), false);
  use_clock(log);
  std::deque<receive::RxLine> lines;
  const auto line = [&](double at, const char* text) {
    receive::RxLine l;
    l.start_s = at;
    l.text = text;
    lines.push_back(l);
  };
  line(now - 500, "CQ DE DL1ABC K");  // before the run: not this contact's
  line(now + 10, "CQ DE OK1AB K");
  line(now + 20, "CQ CQ DE DL1ABC DL1ABC PSE K");
  line(now + 40, "G4ABC DE DL1ABC");
  log.read_lines_from([&] { return lines; });
  now += 100;
  log.on_tick();
  now += 100;
  log.log_contact("DL1ABC", "599", "599");
  const test_support::AdifFile f = read_adif(read_file(path));
  ASSERT_EQ(f.records.size(), 1u);
  EXPECT_EQ(f.records[0].at("TIME_ON"), "104319");
  EXPECT_EQ(f.records[0].at("TIME_OFF"), "104619");
}

TEST_F(ContactLogFileTest, TheDialGoesInWithItsBand) {
  const auto path = dir / "log.adi";
  ContactLogFile log(path.string(), false);
  use_clock(log);
  log.read_dial_from([] { return uint64_t{7040500}; });
  EXPECT_EQ(log.log_contact("DL1ABC", "599", "599"), "Logged DL1ABC 1042Z-1042Z 599/599 7.040500 MHz");
  const test_support::AdifFile f = read_adif(read_file(path));
  ASSERT_EQ(f.records.size(), 1u);
  EXPECT_EQ(f.records[0].at("FREQ"), "7.040500");
  EXPECT_EQ(f.records[0].at("BAND"), "40m");
}

// A log that cannot be written is said once, however often it is tried,
// and each contact tried says it was not logged.
TEST_F(ContactLogFileTest, ALogThatCannotBeWrittenIsSaidOnce) {
  write_file(dir / "plain", "a file, not a directory\n");
  const auto path = dir / "plain" / "mthell.adi";
  ContactLogFile log(path.string(), false);
  use_clock(log);
  log.check();
  for (int i = 0; i < 3; ++i) {
    const std::string said = log.log_contact("DL1ABC", "599", "599");
    EXPECT_NE(said.find("DL1ABC not logged"), std::string::npos) << said;
    EXPECT_NE(said.find("Not a directory"), std::string::npos) << said;
    const std::string notice = log.take_notice();
    if (i == 0) {
      EXPECT_NE(notice.find("contact log " + path.string() + ": Not a directory"), std::string::npos) << notice;
    } else {
      EXPECT_EQ(notice, "") << i;
    }
  }
  EXPECT_EQ(log.last_logged(), "");
  EXPECT_EQ(read_file(dir / "plain"), "a file, not a directory\n");
}

// A file that is not a log, or ends in a record cut short, is left as it is.
TEST_F(ContactLogFileTest, AFileThatIsNoLogIsLeftAsItIs) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"# my notes\nnothing here\n", "it is not an ADIF log"},
      {"  \n\n", "it is not an ADIF log"},
      {"<CALL:6>DL1ABC<QSO_DATE:8>20270102<EOR>\n<CALL:5>OK1AB<QSO_D", "it ends in a record cut short"},
      {"header\n<EOH>\n<CALL:6>DL1ABC", "it ends in a record cut short"},
  };
  for (const auto& [bytes, why] : cases) {
    const auto path = dir / "old.adi";
    write_file(path, bytes);
    ContactLogFile log(path.string(), false);
    use_clock(log);
    log.check();
    const std::string notice = log.take_notice();
    EXPECT_NE(notice.find(why), std::string::npos) << notice;
    const std::string said = log.log_contact("DL1ABC", "599", "599");
    EXPECT_NE(said.find("not logged"), std::string::npos) << said;
    EXPECT_EQ(log.take_notice(), "");
    EXPECT_EQ(read_file(path), bytes);
  }
  // Not a file: a directory, a FIFO (which no writer holds open).
  std::filesystem::create_directory(dir / "a_dir");
  ASSERT_EQ(::mkfifo((dir / "a_fifo").c_str(), 0644), 0);
  for (const char* name : {"a_dir", "a_fifo"}) {
    ContactLogFile log((dir / name).string(), false);
    log.check();
    EXPECT_NE(log.take_notice().find("it is not a file"), std::string::npos) << name;
    EXPECT_NE(log.log_contact("DL1ABC", "599", "599").find("not logged"), std::string::npos) << name;
  }
  // Logs of other programs: lower-case tags, a header, a typed field.
  for (const std::string bytes : {"<call:6>DL1ABC<eor>\n", "ADIF export\n<adif_ver:5>3.1.4\n<eoh>\n",
                                   "<CALL:6:S>DL1ABC<EOR>\r\n\r\n"}) {
    EXPECT_EQ(malformed_log((dir / "ok.adi").string()), "");
    write_file(dir / "ok.adi", bytes);
    EXPECT_EQ(malformed_log((dir / "ok.adi").string()), "") << bytes;
  }
}

// A disk that fills up: the record that did not fit is taken back, so the
// file still reads as a log to its end, and the next contact, once there is
// room, joins no half record.
TEST_F(ContactLogFileTest, ARecordThatDidNotFitIsTakenBack) {
  // Two pages: the filler takes one, the log the other, and the record that
  // crosses its end goes in part.
  test_support::SmallFilesystem disk(dir / "disk", 8192);
  if (!disk.ok()) GTEST_SKIP() << "no right to mount a small filesystem";
  const auto path = disk.path() / "mthell.adi";
  write_file(disk.path() / "filler", std::string(4096, 'x'));
  ContactLogFile log(path.string(), false);
  use_clock(log);
  std::string said;
  int logged = 0;
  for (int i = 0; i < 40; ++i) {
    said = log.log_contact("DL1ABC", "599", "599");
    if (said.find("not logged") != std::string::npos) break;
    ++logged;
  }
  EXPECT_NE(said.find("No space left on device"), std::string::npos) << said;
  EXPECT_GT(logged, 0);
  const test_support::AdifFile full = read_adif(read_file(path));
  EXPECT_EQ(full.error, "");
  EXPECT_EQ(static_cast<int>(full.records.size()), logged);
  std::filesystem::remove(disk.path() / "filler");
  EXPECT_EQ(log.log_contact("OK1AB", "599", "599").rfind("Logged OK1AB", 0), 0u);
  const test_support::AdifFile after = read_adif(read_file(path));
  ASSERT_EQ(after.error, "");
  ASSERT_EQ(static_cast<int>(after.records.size()), logged + 1);
  EXPECT_EQ(after.records.back().at("CALL"), "OK1AB");
}

TEST(ContactLogPlace, FollowsXdgDataHome) {
  const char* old_data = std::getenv("XDG_DATA_HOME");
  const std::string saved = old_data ? old_data : "";
  ::setenv("XDG_DATA_HOME", "/srv/data", 1);
  EXPECT_EQ(default_log_path(), "/srv/data/mthell/mthell.adi");
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", ::getenv("HOME") ? ::getenv("HOME") : "/home/op", 1);
  EXPECT_EQ(default_log_path(), std::string(::getenv("HOME")) + "/.local/share/mthell/mthell.adi");
  if (old_data) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

// The dial and the contact logged last on the status row: shown where there
// is room, the contact first to give way, then the dial, never cut in the
// middle.
TEST(StatusRowPaperwork, TheDialAndTheLastContactGiveWayWhole) {
  StatusFacts f{"USB_Card", 0, "DK2XY", "OK1AB", "PTT hamlib", 1, false, false, 0};
  f.dial_hz = 14075060;
  f.last_logged = "DL1ABC";
  struct Case {
    size_t width;
    std::string row;
  };
  const std::vector<Case> cases = {
      {130, " USB_Card | 0 dB | DE DK2XY | To OK1AB | Logged DL1ABC | S1 USB | PTT hamlib | 14.0751 MHz 20m | 0s to "
            "send | Ctrl-X stops"},
      {115, " USB_Card | 0 dB | DE DK2XY | To OK1AB | Logged DL1ABC | S1 USB | PTT hamlib | 14.0751 MHz 20m | 0s | "
            "Ctrl-X stops"},
      {100, " USB_Card | 0 dB | DE DK2XY | To OK1AB | S1 USB | PTT hamlib | 14.0751 MHz 20m | 0s | Ctrl-X stops"},
      {90, " USB_Card | 0 dB | DE DK2XY | To OK1AB | S1 USB | PTT hamlib | 0s to send | Ctrl-X stops"},
  };
  for (const Case& c : cases) {
    const std::string row = status_text(f, c.width);
    EXPECT_LE(row.size(), c.width);
    EXPECT_EQ(row, c.row) << c.width;
  }
  // Outside the bands: the frequency alone.
  f.dial_hz = 26965000;
  f.last_logged.clear();
  EXPECT_NE(status_text(f, 130).find("| 26.9650 MHz |"), std::string::npos) << status_text(f, 130);
}

}  // namespace
