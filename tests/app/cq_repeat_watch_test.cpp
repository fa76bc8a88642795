// What stops the repeating CQ from the receive side: a decoded line that
// names our call sign as a word of its own, begun after the listening did.
#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <string>
#include <vector>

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
  const double inf = std::numeric_limits<double>::infinity();
  // Our own call heard back began during our call, at 100 s; the listening
  // began at 120 s.
  const std::vector<ListenWindow> now_listening = {{120, inf}};
  const std::deque<receive::RxLine> echo = {line(100, "CQ CQ CQ DE G4ABC G4ABC")};
  EXPECT_FALSE(reply_heard(echo, now_listening, "G4ABC"));
  const std::deque<receive::RxLine> other = {line(100, "CQ CQ CQ DE G4ABC G4ABC"), line(125, "CQ DE DL1XYZ")};
  EXPECT_FALSE(reply_heard(other, now_listening, "G4ABC"));
  const std::deque<receive::RxLine> reply = {line(100, "CQ CQ CQ DE G4ABC G4ABC"), line(125, "G4ABC DE DL1XYZ"),
                                             line(131, "QRZ?")};
  EXPECT_TRUE(reply_heard(reply, now_listening, "G4ABC"));
  EXPECT_FALSE(reply_heard({}, now_listening, "G4ABC"));
  EXPECT_FALSE(reply_heard(reply, {}, "G4ABC"));

  // A reply begun at 125 s while we listened, its call read only once the
  // next call had started at 140 s (the decided text trails a slow
  // setting): it still counts. Our next call, begun at 140 s, does not.
  const std::vector<ListenWindow> called_again = {{120, 140}};
  EXPECT_TRUE(reply_heard({line(125, "G4ABC DE DL1XYZ")}, called_again, "G4ABC"));
  EXPECT_FALSE(reply_heard({line(140, "CQ CQ DE G4ABC")}, called_again, "G4ABC"));
  // A reply begun in the first of two listenings, read during the second.
  const std::vector<ListenWindow> two = {{120, 140}, {160, inf}};
  EXPECT_TRUE(reply_heard({line(130, "G4ABC DE DL1XYZ"), line(165, "QRZ?")}, two, "G4ABC"));
  EXPECT_FALSE(reply_heard({line(150, "CQ DE G4ABC"), line(165, "QRZ?")}, two, "G4ABC"));
}

}  // namespace
