// What stops the repeating CQ from the receive side: a decoded line that
// names our call sign as a word of its own, begun after the listening did.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "app/cq_repeat_watch.h"

namespace {

TEST(CqRepeatWatch, OurCallAsAWordOfItsOwn) {
  struct Case {
    const char* text;
    bool names;
  };
  for (const Case& c : {Case{"G4ABC DE DL1XYZ K", true}, Case{"g4abc de dl1xyz", true}, Case{"UR 599 G4ABC", true},
                        Case{"G4ABC/P DE DL1XYZ", true}, Case{"CQ DE DL1XYZ", false}, Case{"MG4ABC DE DL1XYZ", false},
                        Case{"G4ABCD DE DL1XYZ", false}, Case{"G4AB", false}, Case{"", false}})
    EXPECT_EQ(names_call(c.text, "G4ABC"), c.names) << c.text;
  // No call sign yet ("X"): nothing names it.
  EXPECT_FALSE(names_call("X DE DL1XYZ", "X"));
  EXPECT_FALSE(names_call("DE DL1XYZ", ""));
}

TEST(CqRepeatWatch, OnlyALineBegunWhileListeningCounts) {
  auto line = [](double start_s, const char* text) {
    receive::RxLine l;
    l.start_s = start_s;
    l.text = text;
    return l;
  };
  // Our own call heard back began during our call, at 100 s; the listening
  // began at 120 s.
  const std::deque<receive::RxLine> echo = {line(100, "CQ CQ CQ DE G4ABC G4ABC")};
  EXPECT_FALSE(reply_heard(echo, 120, "G4ABC"));
  const std::deque<receive::RxLine> other = {line(100, "CQ CQ CQ DE G4ABC G4ABC"), line(125, "CQ DE DL1XYZ")};
  EXPECT_FALSE(reply_heard(other, 120, "G4ABC"));
  const std::deque<receive::RxLine> reply = {line(100, "CQ CQ CQ DE G4ABC G4ABC"), line(125, "G4ABC DE DL1XYZ"),
                                             line(131, "QRZ?")};
  EXPECT_TRUE(reply_heard(reply, 120, "G4ABC"));
  EXPECT_FALSE(reply_heard({}, 120, "G4ABC"));
}

}  // namespace
