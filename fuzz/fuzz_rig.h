#pragma once
// What every fuzz target that runs the console needs: program-wide state put
// back as at program start, a clock that only counts (no audio is rendered),
// files held in memory, and a key source that types a given list of codes and
// ends like an operator (Esc once nothing is left to send).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "console/callsign.h"
#include "state/modes.h"
#include "fm/fm_driver.h"
#include "platform/console_input.h"
#include "platform/delay.h"
#include "platform/keyboard.h"
#include "platform/opl2/emulated_ports.h"
#include "platform/opl2/opl2_chip.h"
#include "platform/ports.h"
#include "platform/text_file.h"
#include "platform/text_screen.h"
#include "platform/transmitter.h"

namespace fuzz {

// Checks a property of the run; a failure aborts, and libFuzzer keeps the input.
inline void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz property violated: %s\n", what);
  std::abort();
}

// Counts program time from 0 for each input (a key script's times are absolute).
class CountingClock final : public platform::DelayBackend {
 public:
  void delay(uint16_t ms) override { now_ms += ms; }
  uint64_t elapsed_ms() const override { return now_ms; }
  uint64_t now_ms = 0;
};

// Files by name, in memory. A file opened for reading is served from its bytes
// by fmemopen; a file written is caught in a fixed buffer and becomes the
// file's bytes at the next look at the file system (the program closes a file
// before it opens it again).
class MemoryFiles final : public platform::FileSystem {
 public:
  void clear() {
    sync();
    files.clear();
    refuse_writes = false;
    refuse_reads = false;
  }
  void put(const std::string& name, std::string_view bytes) {
    sync();
    files[name] = std::string(bytes);
  }
  const std::string* find(const std::string& name) {
    sync();
    const auto it = files.find(name);
    return it == files.end() ? nullptr : &it->second;
  }

  bool exists(const char* name) override { return find(name) != nullptr; }
  std::FILE* open(const char* name, const char* mode) override {
    sync();
    if (mode[0] == 'w') {
      if (refuse_writes) return nullptr;
      std::memset(written_, 0, sizeof written_);
      // One byte stays NUL, so the written text is a C string.
      std::FILE* f = fmemopen(written_, sizeof written_ - 1, "w");
      if (f) writing_ = name;
      return f;
    }
    const auto it = files.find(name);
    if (it == files.end() || refuse_reads) return nullptr;
    return fmemopen(it->second.data(), it->second.size(), "r");
  }

  std::map<std::string, std::string> files;
  bool refuse_writes = false;  // a read-only directory
  bool refuse_reads = false;   // files that are there but cannot be opened

 private:
  void sync() {
    if (writing_.empty()) return;
    files[writing_] = written_;
    writing_.clear();
  }
  char written_[256] = {};
  std::string writing_;
};

// Types the listed key codes. kPause holds the keys behind it back until
// program time has moved on (the program has sent something), so keys also
// arrive in the middle of a transmission. When the program waits for a key and
// none is left, there will be none (prompts see the end of input); once the
// list is used up and the program waits for nothing but keys, Esc is typed.
class ListKeys final : public platform::KeySource {
 public:
  static constexpr uint16_t kPause = 0x0000;  // not a key code of the PC keyboard

  void reset(std::vector<uint16_t> keys) {
    keys_ = std::move(keys);
    next_ = 0;
    pause_seen_ = false;
    escs_typed = 0;
  }
  bool exhausted() const { return next_ >= keys_.size(); }

  void pump() override {
    while (next_ < keys_.size()) {
      if (keys_[next_] == kPause) {
        if (!pause_seen_) {
          pause_seen_ = true;
          pause_at_ms_ = platform::elapsed_ms();
        }
        if (platform::elapsed_ms() <= pause_at_ms_) return;
        pause_seen_ = false;
        ++next_;
        continue;
      }
      if (platform::type_ahead_full()) return;
      platform::push_key(keys_[next_++]);
    }
  }
  bool wait_for_key() override {
    // Nothing but a key can move the program on: pauses end here.
    while (next_ < keys_.size() && keys_[next_] == kPause) ++next_;
    pause_seen_ = false;
    pump();
    return platform::keys_waiting() > 0;
  }
  void set_waiting_for_keys(bool waiting) override {
    if (waiting && exhausted() && platform::keys_waiting() == 0) {
      platform::push_key(platform::key::kEsc);
      ++escs_typed;
    }
  }

  int escs_typed = 0;

 private:
  std::vector<uint16_t> keys_;
  size_t next_ = 0;
  bool pause_seen_ = false;
  uint64_t pause_at_ms_ = 0;
};

// The key codes of plain text, as a key script types them.
inline std::vector<uint16_t> keys_for(std::string_view text) {
  std::vector<uint16_t> out;
  for (char c : text) out.push_back(platform::key::for_ascii(static_cast<uint8_t>(c)));
  return out;
}

// A stand-in for the chip that costs next to nothing: it answers the start-up
// detection as the chip does (timer 1 started unmasked sets the IRQ and T1
// flags, a flag reset clears them), drops every other write and needs no bus
// waits.
class SilentChipBus final : public platform::PortBackend {
 public:
  void out(uint16_t port, uint8_t value) override {
    if (port == 0x388) {
      address_ = value;
    } else if (port == 0x389 && address_ == 0x04) {
      if (value & 0x80) status_ = 0x00;
      else if ((value & 0x01) && !(value & 0x40)) status_ = 0xC0;
    }
  }
  uint8_t in(uint16_t port) override { return port == 0x388 ? status_ : 0xFF; }
  bool needs_bus_waits() const override { return false; }

 private:
  uint8_t address_ = 0;
  uint8_t status_ = 0;
};

// Everything a console run touches, installed and reset for one input.
class ConsoleRig {
 public:
  // The emulated chip; the platform's floating bus (no chip is detected, every
  // register write waits on the bus); the silent stand-in.
  enum class Bus { kChip, kFloating, kSilent };

  // Program start: blank screen, empty type-ahead, no half-read line, Normal
  // Text and USB Mode, the given call sign ("X" for none), empty chip shadows,
  // time 0, no files; the rig's clock, files and keys installed.
  void start(Bus bus, const char* call) {
    platform::screen() = platform::TextScreen{};
    platform::clear_type_ahead();
    platform::reset_console_input();
    bl = 0;
    usblsb = 1;
    std::strncpy(callsign, call, kCallsignField - 1);
    callsign[kCallsignField - 1] = '\0';
    fm_clear_shadows();
    fm_set_tone_observer(nullptr);
    clock.now_ms = 0;
    platform::install_delay(&clock);
    files.clear();
    platform::install_file_system(&files);
    platform::install_keys(&keys);
    platform::install_transmitter(nullptr);
    switch (bus) {
      case Bus::kChip:
        chip.reset();
        platform::install_ports(&ports);
        break;
      case Bus::kFloating: platform::install_ports(nullptr); break;
      case Bus::kSilent:
        silent = SilentChipBus{};
        platform::install_ports(&silent);
        break;
    }
  }

  // The screen model's own promises, after any run.
  static void check_screen() {
    const platform::TextScreen& s = platform::screen();
    require(s.cursor_col() >= 1 && s.cursor_col() <= platform::TextScreen::kCols, "cursor column inside 1..80");
    require(s.cursor_row() >= 1 && s.cursor_row() <= platform::TextScreen::kRows, "cursor row inside 1..25");
    for (int r = 1; r <= platform::TextScreen::kRows; ++r)
      for (int c = 1; c <= platform::TextScreen::kCols; ++c) {
        const platform::Cell& cell = s.cell(c, r);
        require(cell.fg <= 15 && cell.bg <= 7, "cell colours inside 0..15 and 0..7");
      }
  }

  // After a run that ended with Esc: the whole screen in the normal colours,
  // the closing line at the top.
  static void check_shut_down() {
    const platform::TextScreen& s = platform::screen();
    const std::string top = platform::row_utf8(s, 1);
    require(top.rfind("Screen returned to normal", 0) == 0, "the closing line at the top of the screen");
    for (int r = 1; r <= platform::TextScreen::kRows; ++r)
      for (int c = 1; c <= platform::TextScreen::kCols; ++c)
        require(s.cell(c, r).bg == 0 && (r == 1 || s.cell(c, r).ch == ' '), "the screen cleared to background 0");
  }

  CountingClock clock;
  MemoryFiles files;
  ListKeys keys;
  opl2::Chip chip;
  opl2::EmulatedPorts ports{chip};
  SilentChipBus silent;
};

// The silent stand-in unless the environment asks for the emulated chip
// (MTHELL_FUZZ_CHIP=1): the chip's register updates cost most of a run's time.
inline ConsoleRig::Bus bus_from_environment() {
  const char* v = std::getenv("MTHELL_FUZZ_CHIP");
  return v && v[0] == '1' ? ConsoleRig::Bus::kChip : ConsoleRig::Bus::kSilent;
}

}  // namespace fuzz
