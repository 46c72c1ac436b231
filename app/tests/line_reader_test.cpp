// Reading lines from a stream, and who is at the other end of a connection.

#include "os/line_reader.h"
#include "os/local_socket.h"
#include "os/peer_identity.h"
#include "os/unique_fd.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vornik {
namespace {

// Both ends own their descriptors and close them when the Pair is destroyed.
struct Pair {
  os::UniqueFd reading;
  os::UniqueFd writing;
};

// A failed socketpair is recorded by EXPECT_EQ, and both descriptors stay -1.
Pair socket_pair() {
  int fds[2] = {-1, -1};
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return Pair{os::UniqueFd(fds[0]), os::UniqueFd(fds[1])};
}

TEST(LineReader, LinesArrivingInPiecesAreJoinedAndCutAtTheLimit) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;  // written one after the other
    std::size_t limit;
    // The read buffer size is separate from the line limit; a line can span many buffer fills.
    std::size_t buffer;
    std::vector<std::string> lines;  // what read_line gives until the end of input
  };
  const std::string long_piece(10000, 'p');
  const std::vector<Case> cases = {
      {"two lines in one piece", {"ab\ncd\n"}, 100, 16, {"ab\n", "cd\n"}},
      {"a line over many small reads of a small buffer",
       {"abc", "defgh", "ijklmnopqrstuvwxyz", "\n"},
       100,
       4,
       {"abcdefghijklmnopqrstuvwxyz\n"}},
      {"a line that grows over several pieces",
       {long_piece, long_piece, long_piece + "\n"},
       65536,
       8192,
       {long_piece + long_piece + long_piece + "\n"}},
      {"the limit counts the line feed", {"abcd\n"}, 5, 16, {"abcd\n"}},
      {"cut at the limit, the rest is the next line", {"abcdef\n"}, 5, 16, {"abcde", "f\n"}},
      {"a last line without a line feed", {"ab\ncd"}, 100, 16, {"ab\n", "cd"}},
      {"an empty line", {"\n\n"}, 100, 16, {"\n", "\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pair pair = socket_pair();
    // All pieces are written before the reader starts, so joining across pieces is up to
    // read_line.
    for (const auto& piece : c.pieces) ASSERT_TRUE(os::write_all(pair.writing.get(), piece).has_value());
    // Closing the write end lets the reader see end of input after the last piece.
    pair.writing.reset();
    os::LineReader reader(pair.reading.get(), c.buffer);
    std::vector<std::string> lines;
    // Pre-filled text that read_line must replace, not append to.
    std::string line = "left over from before";
    for (;;) {
      auto got = reader.read_line(line, c.limit);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, line.size());
      // A count of zero marks end of input; for limit 5, "abcdef\n" gives "abcde", then "f\n",
      // then 0.
      if (*got == 0) break;
      lines.push_back(line);
    }
    EXPECT_EQ(lines, c.lines);
    // The end of input stays the end.
    EXPECT_EQ(reader.read_line(line, c.limit).value(), 0u);
    EXPECT_TRUE(line.empty());
  }
}

TEST(LineReader, AFailedReadGivesTheSystemsCode) {
  // Descriptor -1 makes the read fail with EBADF, which comes back as the error.
  os::LineReader reader(-1, 16);
  std::string line;
  auto got = reader.read_line(line);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), EBADF);
}

TEST(PeerIdentity, ThePeerOfAConnectionOrNobodyWhenItCannotBeRead) {
  Pair pair = socket_pair();
  const os::PeerUser peer = os::peer_user(pair.reading.get());
  // The peer's id is "S-1-22-1-" followed by its effective uid, and its admin flag follows
  // uid_is_admin for that uid.
  EXPECT_EQ(peer.sid, "S-1-22-1-" + std::to_string(::geteuid()));
  EXPECT_EQ(peer.is_admin, os::uid_is_admin(::geteuid()));

  // Not a socket, or no descriptor at all: the caller is unidentified.
  int pipe_fds[2] = {-1, -1};
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const os::UniqueFd pipe_read(pipe_fds[0]), pipe_write(pipe_fds[1]);
  // A pipe end is not a socket, and -1 is no descriptor; both give an empty id and no admin.
  for (int fd : {pipe_read.get(), -1}) {
    SCOPED_TRACE(fd);
    const os::PeerUser nobody = os::peer_user(fd);
    EXPECT_EQ(nobody.sid, "");
    EXPECT_FALSE(nobody.is_admin);
  }
}

}  // namespace
}  // namespace vornik
