// The keyboard: the type-ahead queue behind bioskey, kbhit and getch, the US
// layout's key codes, and how blocking reads meet the key source.
#include <gtest/gtest.h>

#include <deque>

#include "platform/keyboard.h"
#include "platform_fixture.h"

namespace {

using platform_test::ConsoleFixture;
namespace key = platform::key;

// Hands out its keys one per wait, and counts how often it is asked.
class QueueSource final : public platform::KeySource {
 public:
  void pump() override {
    ++pumps;
    while (!arrived.empty()) {
      platform::push_key(arrived.front());
      arrived.pop_front();
    }
  }
  bool wait_for_key() override {
    ++waits;
    if (later.empty()) return false;
    platform::push_key(later.front());
    later.pop_front();
    return true;
  }
  void set_waiting_for_keys(bool waiting) override { told.push_back(waiting); }

  std::deque<uint16_t> arrived;  // typed already: the next pump takes them
  std::deque<uint16_t> later;    // typed only while someone waits
  int pumps = 0, waits = 0;
  std::vector<bool> told;
};

using KeyboardTest = ConsoleFixture;

TEST_F(KeyboardTest, BioskeyOnePeeksBioskeyZeroAndGetchRead) {
  EXPECT_EQ(platform::bioskey(1), 0);
  EXPECT_EQ(platform::kbhit(), 0);
  platform::push_key(key::kF2);
  platform::push_key(key::for_ascii('q'));
  platform::push_key(key::kEsc);
  EXPECT_EQ(platform::bioskey(1), key::kF2);
  EXPECT_EQ(platform::bioskey(1), key::kF2);  // looking leaves it waiting
  EXPECT_EQ(platform::kbhit(), 1);
  EXPECT_EQ(platform::keys_waiting(), 3u);
  EXPECT_EQ(platform::getch(), 0);  // an extended key's low byte
  EXPECT_EQ(platform::bioskey(0), 0x1071);
  EXPECT_EQ(platform::getch(), 27);
  EXPECT_EQ(platform::bioskey(1), 0);
}

TEST_F(KeyboardTest, FullTypeAheadDropsTheNewKeyAndKeepsOrder) {
  for (size_t i = 0; i < platform::kTypeAhead + 5; ++i) platform::push_key(static_cast<uint16_t>(0x100 + i));
  EXPECT_TRUE(platform::type_ahead_full());
  EXPECT_EQ(platform::keys_waiting(), platform::kTypeAhead);
  // Reading and pushing again wraps around the ring in order.
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(platform::bioskey(0), static_cast<int>(0x100 + i));
  for (size_t i = 0; i < 10; ++i) platform::push_key(static_cast<uint16_t>(0x900 + i));
  for (size_t i = 10; i < platform::kTypeAhead; ++i) EXPECT_EQ(platform::bioskey(0), static_cast<int>(0x100 + i));
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(platform::bioskey(0), static_cast<int>(0x900 + i));
  EXPECT_EQ(platform::keys_waiting(), 0u);
}

TEST_F(KeyboardTest, LooksPumpTheSourceAndBlockingReadsWaitOnIt) {
  QueueSource src;
  platform::install_keys(&src);
  src.arrived = {key::kF4};
  src.later = {key::for_ascii('x'), key::for_ascii('y')};
  EXPECT_EQ(platform::bioskey(1), key::kF4);
  EXPECT_EQ(src.pumps, 1);
  EXPECT_EQ(platform::bioskey(0), key::kF4);
  EXPECT_EQ(src.waits, 0);  // a waiting key is read without waiting
  EXPECT_EQ(platform::kbhit(), 0);
  EXPECT_EQ(platform::getch(), 'x');
  EXPECT_EQ(src.waits, 1);
  EXPECT_EQ(platform::bioskey(0), 0x1579);
  // No key will ever come: getch and bioskey(0) answer as Esc, read_key says so.
  EXPECT_EQ(platform::getch(), 27);
  EXPECT_EQ(platform::bioskey(0), key::kEsc);
  uint16_t code = 0;
  EXPECT_FALSE(platform::read_key(code));
  platform::set_waiting_for_keys(true);
  platform::set_waiting_for_keys(false);
  EXPECT_EQ(src.told, (std::vector<bool>{true, false}));
}

TEST_F(KeyboardTest, WithoutASourceBlockingReadsEndAtOnce) {
  EXPECT_EQ(platform::getch(), 27);
  uint16_t code = 0;
  EXPECT_FALSE(platform::read_key(code));
  platform::set_waiting_for_keys(true);  // nobody to tell: no effect
  EXPECT_EQ(platform::keys_waiting(), 0u);
}

TEST(KeyCodes, UsLayout) {
  struct Case {
    uint8_t ascii;
    uint16_t code;
  };
  for (const Case& c : {
           Case{'a', 0x1E61}, Case{'A', 0x1E41}, Case{'z', 0x2C7A}, Case{'M', 0x324D}, Case{'1', 0x0231},
           Case{'!', 0x0221}, Case{'0', 0x0B30}, Case{')', 0x0B29}, Case{'@', 0x0340}, Case{'^', 0x075E},
           Case{' ', 0x3920}, Case{'-', 0x0C2D}, Case{'_', 0x0C5F}, Case{'=', 0x0D3D}, Case{'+', 0x0D2B},
           Case{'[', 0x1A5B}, Case{'}', 0x1B7D}, Case{';', 0x273B}, Case{'"', 0x2822}, Case{'`', 0x2960},
           Case{'~', 0x297E}, Case{'\\', 0x2B5C}, Case{'|', 0x2B7C}, Case{',', 0x332C}, Case{'>', 0x343E},
           Case{'/', 0x352F}, Case{'?', 0x353F},
           // Control codes as the PC's keys give them.
           Case{8, key::kBackspace}, Case{9, key::kTab}, Case{13, key::kEnter}, Case{27, key::kEsc},
           Case{1, 0x1E01}, Case{19, 0x1F13}, Case{26, 0x2C1A}, Case{10, 0x1C0A}, Case{0, 0x0300},
           Case{28, 0x2B1C}, Case{127, 0x0E7F},
           // Bytes no key types: the byte alone.
           Case{0xE9, 0x00E9},
       })
    EXPECT_EQ(key::for_ascii(c.ascii), c.code) << "ascii " << int{c.ascii};
}

TEST(KeyCodes, EveryPrintableCharacterHasAKeyAndCaseSharesIt) {
  for (int c = 0x20; c < 0x7F; ++c) {
    const uint16_t code = key::for_ascii(static_cast<uint8_t>(c));
    EXPECT_EQ(code & 0xFF, c);
    EXPECT_NE(code >> 8, 0) << "no scan code for '" << char(c) << "'";
    if (c >= 'a' && c <= 'z') {
      EXPECT_EQ(code >> 8, key::for_ascii(static_cast<uint8_t>(c - 32)) >> 8);
    }
  }
}

TEST(KeyCodes, AltKeys) {
  EXPECT_EQ(key::for_alt('x'), 0x2D00);
  EXPECT_EQ(key::for_alt('X'), 0x2D00);
  EXPECT_EQ(key::for_alt('q'), 0x1000);
  EXPECT_EQ(key::for_alt('1'), 0x7800);
  EXPECT_EQ(key::for_alt('9'), 0x8000);
  EXPECT_EQ(key::for_alt('0'), 0x8100);
  EXPECT_EQ(key::for_alt('='), 0x8300);
  EXPECT_EQ(key::for_alt('\t'), 0);
}

}  // namespace
