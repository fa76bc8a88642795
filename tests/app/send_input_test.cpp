// What `send` makes of its input: line ends, tabs and carriage returns, and
// what it leaves out, the same for a text and for a stream however the
// stream is cut up; a stream taken as it arrives; and one that never ends
// held a block at a time.
#include "app/send_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <thread>

namespace {

struct Case {
  const char* name;
  std::string in;
  std::string sent;
  size_t left_out;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string drain(SendInput& input) {
  std::string out;
  for (int c; (c = input.next(1000)) != SendInput::kEnd;)
    if (c >= 0) out += static_cast<char>(c);
  return out;
}

// A pipe fed by a thread in pieces of `piece` bytes.
class Feeder {
 public:
  Feeder(std::string bytes, size_t piece) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    read_fd = fds[0];
    writer_ = std::thread([fd = fds[1], bytes = std::move(bytes), piece] {
      for (size_t at = 0; at < bytes.size(); at += piece)
        if (::write(fd, bytes.data() + at, std::min(piece, bytes.size() - at)) < 0) break;
      ::close(fd);
    });
  }
  ~Feeder() {
    if (writer_.joinable()) writer_.join();
    if (read_fd >= 0) ::close(read_fd);
  }
  int read_fd = -1;

 private:
  std::thread writer_;
};

class SendInputCases : public ::testing::TestWithParam<Case> {};

TEST_P(SendInputCases, TextAndStreamAlike) {
  const Case& c = GetParam();
  SendInput text = SendInput::text(c.in);
  EXPECT_EQ(drain(text), c.sent);
  EXPECT_EQ(text.left_out(), c.left_out);
  // One byte a write: a line end, a CR LF or a UTF-8 character split across
  // reads counts as it does whole.
  for (const size_t piece : {size_t{1}, size_t{3}, c.in.size() + 1}) {
    SCOPED_TRACE(piece);
    Feeder feed(c.in, piece);
    SendInput stream = SendInput::stream(feed.read_fd);
    EXPECT_EQ(drain(stream), c.sent);
    EXPECT_EQ(stream.left_out(), c.left_out);
    EXPECT_EQ(stream.error(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, SendInputCases,
    ::testing::Values(Case{"plain", "CQ CQ DE G4ABC", "CQ CQ DE G4ABC", 0},
                      Case{"line_end_is_a_space", "LINE ONE\nLINE TWO\n", "LINE ONE LINE TWO", 0},
                      Case{"crlf_is_one_line_end", "A\r\nB\r\n", "A B", 0},
                      Case{"each_line_end_a_space", "\nA\n\nB\n\n\n", " A  B", 0},
                      Case{"tab_is_a_space", "A\tB", "A B", 0},
                      Case{"dash_is_text", "-HELLO", "-HELLO", 0},
                      // Two UTF-8 characters of two bytes each.
                      Case{"outside_ascii_counted_per_character", "Gr\xc3\xbc\xc3\x9f" "e", "Gre", 2},
                      Case{"latin1_bytes_each_a_character", "\xfc\xe9", "", 2},
                      Case{"control_characters_and_del", std::string("A\0B\x1b\x7f", 5) + "C", "ABC", 3},
                      Case{"nothing_but_line_ends", "\n\n", "", 0},
                      Case{"empty", "", "", 0}),
    [](const ::testing::TestParamInfo<Case>& row) { return row.param.name; });

// What has come is sent at once; the stream is not read to its end first.
TEST(SendInputStream, GivesWhatHasArrivedAndWaitsForTheRest) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  SendInput in = SendInput::stream(fds[0]);
  EXPECT_EQ(in.next(0), SendInput::kNothingYet);
  ASSERT_EQ(::write(fds[1], "AB\n", 3), 3);
  EXPECT_EQ(in.next(0), 'A');
  EXPECT_EQ(in.next(0), 'B');
  // The line end waits for what follows it: at the end it is not sent.
  EXPECT_EQ(in.next(0), SendInput::kNothingYet);
  EXPECT_EQ(in.next(20), SendInput::kNothingYet);
  ASSERT_EQ(::write(fds[1], "C", 1), 1);
  EXPECT_EQ(in.next(0), ' ');
  EXPECT_EQ(in.next(0), 'C');
  ASSERT_EQ(::write(fds[1], "\n", 1), 1);
  ::close(fds[1]);
  EXPECT_EQ(in.next(0), SendInput::kSkipped) << "a block with no character in it";
  EXPECT_EQ(in.next(0), SendInput::kEnd);
  EXPECT_EQ(in.next(0), SendInput::kEnd);
  ::close(fds[0]);
}

// /dev/zero never ends and holds nothing to send: each call reads one block
// and comes back, so the caller can stop it, and the count goes on. It says
// the block was skipped, not that nothing has come: the caller does not wait.
TEST(SendInputStream, EndlessStreamOfNothingComesBackBetweenBlocks) {
  const int fd = ::open("/dev/zero", O_RDONLY);
  ASSERT_GE(fd, 0);
  SendInput in = SendInput::stream(fd);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(in.next(0), SendInput::kSkipped);
  EXPECT_EQ(in.left_out(), 1000 * SendInput::kBlockBytes);
  ::close(fd);
}

TEST(SendInputStream, UnreadableStreamEndsWithItsCause) {
  const int fd = ::open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  SendInput in = SendInput::stream(fd);
  EXPECT_EQ(in.next(0), SendInput::kEnd);
  EXPECT_EQ(in.error(), "Is a directory");
  ::close(fd);
}

}  // namespace
