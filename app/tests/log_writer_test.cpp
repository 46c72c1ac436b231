/*
 * Tests the service's log writer through its free functions. `utc_stamp` and `log_text` format a
 * line. `open_log` and `log_line` append stamped lines to a file and roll it over past
 * `log_roll_size`. `log_repeatable` writes the first line of a run per `RunKey` and only counts
 * the repeats; those counts reach the file when `log_run_counts` finds them due or when
 * `log_pending_counts` is called at the stop. Every check that reads lines back drops the
 * 20-character stamp and its space, i.e. the first 21 characters.
 */
#include "service/log_writer.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "test_support.h"

namespace vornik {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

TEST(LogWriter, StampIsUtcZeroPaddedAndNeverBefore1970) {
  using namespace std::chrono;
  // Each stamp is 20 characters. Negative seconds come out as the epoch, and 2000-02-29 checks the
  // leap day of a century year.
  const struct {
    std::int64_t seconds;
    const char* stamp;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-5, "1970-01-01T00:00:00Z"},
      {1'797'044'645, "2026-12-12T03:04:05Z"},
      {951'782'400, "2000-02-29T00:00:00Z"},
      {4'102'444'799, "2099-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utc_stamp(system_clock::time_point(seconds(c.seconds))), c.stamp) << c.seconds;
  }
  // Parts of a second are dropped, not rounded.
  EXPECT_EQ(utc_stamp(system_clock::time_point(milliseconds(1'797'044'645'999))),
            "2026-12-12T03:04:05Z");
}

// Each CR and each LF becomes one space, with no collapsing, so "\r\n" gives two spaces. An empty
// message still yields the stamp, a space and the newline.
TEST(LogWriter, LineKeepsTheMessageOnOneLine) {
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1'797'044'645));
  EXPECT_EQ(log_text(when, "two\r\nwords"), "2026-12-12T03:04:05Z two  words\n");
  EXPECT_EQ(log_text(when, "a\nb\rc"), "2026-12-12T03:04:05Z a b c\n");
  EXPECT_EQ(log_text(when, ""), "2026-12-12T03:04:05Z \n");
}

// Opening appends after what the file already holds. The version text is a plain message here, and
// the regex escapes its dots and parentheses.
TEST(LogWriter, AppendsStampedLinesToTheFile) {
  TempDir dir;
  write_text(dir / "log.txt", "earlier\n");
  auto log = open_log(dir / "log.txt");
  log_line(*log, "started, version 0.9.2 (81bd5a66)");
  log_line(*log, "one\r\ntwo");
  const std::string text = read_text(dir / "log.txt");
  const std::regex expected(
      "earlier\n"
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ started, version 0\\.9\\.2 \\(81bd5a66\\)\n"
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ one  two\n");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

// The check is strict: a file of exactly `log_roll_size` bytes keeps growing, and only one byte
// more makes the next line go to a fresh file. The roll replaces whatever `log.old.txt` held.
TEST(LogWriter, RollsOverOnlyPastTheLimit) {
  const struct {
    std::uint64_t size;
    bool rolls;
  } cases[] = {{log_roll_size + 1, true}, {log_roll_size, false}, {log_roll_size - 1, false}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::string old_content(c.size, '#');
    write_text(dir / "log.txt", old_content);
    write_text(dir / "log.old.txt", "the one before\n");
    auto log = open_log(dir / "log.txt");
    log_line(*log, "next");
    const std::string current = read_text(dir / "log.txt");
    const std::string old = read_text(dir / "log.old.txt");
    if (c.rolls) {
      EXPECT_EQ(old, old_content) << c.size;
      // After a roll the new file holds only the new line: 20 stamp characters plus " next\n", 26
      // bytes.
      EXPECT_EQ(current.size(), std::string("2026-12-12T03:04:05Z next\n").size()) << current;
      EXPECT_EQ(current.substr(20), " next\n");
    } else {
      EXPECT_EQ(old, "the one before\n") << c.size;
      EXPECT_EQ(current.substr(0, c.size), old_content);
      // Offset `c.size + 20` skips the old content and the new line's stamp.
      EXPECT_EQ(current.substr(c.size + 20), " next\n");
    }
  }
}

// The size is checked before a write, so one line may carry the file past the limit. Starting 10
// bytes under it, "crosses the limit" adds 20 + 1 + 17 + 1 = 39 bytes and stays, and only the
// following line rolls.
TEST(LogWriter, RollsOverAtMostOneLinePastTheLimit) {
  TempDir dir;
  write_text(dir / "log.txt", std::string(log_roll_size - 10, '#'));
  auto log = open_log(dir / "log.txt");
  log_line(*log, "crosses the limit");
  EXPECT_FALSE(std::filesystem::exists(dir / "log.old.txt"));
  log_line(*log, "goes to a new file");
  EXPECT_EQ(std::filesystem::file_size(dir / "log.old.txt"), log_roll_size - 10 + 39);
  EXPECT_EQ(read_text(dir / "log.txt").substr(20), " goes to a new file\n");
}

// A log whose directory is missing at open stays without a file. Creating the directory later does
// not make `log_line` reopen it.
TEST(LogWriter, WithoutAFileNothingIsEverWritten) {
  TempDir dir;
  auto log = open_log(dir / "missing" / "log.txt");
  EXPECT_FALSE(log->file.valid());
  std::filesystem::create_directory(dir / "missing");
  log_line(*log, "lost");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing" / "log.txt"));
}

// Lines go to the open file handle, not to the path, so after a rename they land in the moved
// file.
TEST(LogWriter, KeepsWritingWhenTheFileIsMovedAway) {
  TempDir dir;
  auto log = open_log(dir / "log.txt");
  std::filesystem::rename(dir / "log.txt", dir / "moved.txt");
  log_line(*log, "still here");
  EXPECT_NE(read_text(dir / "moved.txt").find(" still here\n"), std::string::npos);
}

// Eight threads each write 200 lines of 330 characters to the same log. Any interleaving would
// break the length or the letter check below.
TEST(LogWriter, ConcurrentLinesNeverInterleave) {
  TempDir dir;
  auto log = open_log(dir / "log.txt");
  constexpr int threads = 8;
  constexpr int lines = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&log, t] {
      const std::string message = "writer " + std::to_string(t) + " " + std::string(300, 'a' + t);
      for (int i = 0; i < lines; ++i) log_line(*log, message);
    });
  }
  for (auto& writer : writers) writer.join();
  std::istringstream text(read_text(dir / "log.txt"));
  int count = 0;
  for (std::string line; std::getline(text, line); ++count) {
    // "{stamp} writer {t} " then 300 copies of the writer's own letter, nothing else.
    ASSERT_EQ(line.size(), 20u + 10u + 300u) << line;
    ASSERT_EQ(line.substr(20, 8), " writer ") << line;
    // Character 28 is the writer's digit t, the one after " writer ", and its letters are 'a' + t.
    const char letter = static_cast<char>('a' + (line[28] - '0'));
    EXPECT_EQ(line.substr(30), std::string(300, letter)) << line;
  }
  EXPECT_EQ(count, threads * lines);
}

TEST(LogWriter, ControlsAndIllFormedBytesOfAMessageAreWrittenEscaped) {
  TempDir dir;
  auto log = open_log(dir / "log.txt");
  log_line(*log, "sign-in: cannot reach https://127.0.0.1:1\x1b[2J\x1b]0;owned\x07" + std::string(1, '\0') +
                     "\x7f\u0085\xff: x");
  const std::string text = read_text(dir / "log.txt");
  EXPECT_NE(text.find(" sign-in: cannot reach https://127.0.0.1:1\\x1b[2J\\x1b]0;owned\\x07\\x00\\x7f\\u0085\\xff: x\n"),
            std::string::npos)
      << text;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7F)) << "byte " << int(byte);
  }
}

TEST(LogWriter, RepeatedLinesAreCountedAndTheCountsWrittenWhenDueAndAtTheStop) {
  using namespace std::chrono_literals;
  TempDir dir;
  auto log = open_log(dir / "log.txt");
  const auto start = LineRuns::Clock::now();
  const RunKey rename{"S-1-22-1-65534", "refused rename-profile"};
  const RunKey connect{"S-1-22-1-65534", "connect"};
  // All 1000 lines fall within the first second, one millisecond apart. The first is written and
  // the other 999 are counted.
  for (int i = 0; i < 1000; ++i) log_repeatable(*log, rename, "refused rename-profile", start + std::chrono::milliseconds(i));
  // The connect run is a second key, so it starts its own run: its first line is written and the
  // one at 31 s is counted.
  log_repeatable(*log, connect, "connect: no", start + 30s);
  log_repeatable(*log, connect, "connect: no", start + 31s);
  log_line(*log, "profile 08aa0011 connected");
  log_run_counts(*log, start + 59s);  // nothing due yet
  log_run_counts(*log, start + 61s);  // the rename run ended a minute after its last line
  log_pending_counts(*log);           // the connect run is still going on at the stop
  log_line(*log, "stopped");

  std::vector<std::string> messages;
  std::istringstream text(read_text(dir / "log.txt"));
  // `substr(21)` drops the stamp and its space.
  for (std::string line; std::getline(text, line);) messages.push_back(line.substr(21));
  EXPECT_EQ(messages, (std::vector<std::string>{"refused rename-profile", "connect: no", "profile 08aa0011 connected",
                                                "refused rename-profile ... and 999 more like it",
                                                "connect: no ... and 1 more like it", "stopped"}));
}

// A message longer than `log_message_chars` characters keeps that many and gets "..." appended.
// The count is taken in characters before escaping, so a run of \x01 at the bound grows fourfold
// and is still not cut further.
TEST(LogWriter, AMessageIsCutAtItsBoundInCharactersBeforeItIsEscaped) {
  struct Case {
    const char* what;
    std::string message;
    std::string written;  // the message as the line holds it
  };
  const std::string bound(log_message_chars, 'a');
  std::string controls;  // as many characters as the bound, each escaped into four
  for (std::size_t i = 0; i < log_message_chars; ++i) controls += '\x01';
  std::string escaped;
  for (std::size_t i = 0; i < log_message_chars; ++i) escaped += "\\x01";
  // "é" is two bytes in UTF-8, so the cut falls after `2 * log_message_chars` bytes, between whole
  // characters.
  std::string two_byte;  // "é" as many times as the bound, and one more
  for (std::size_t i = 0; i <= log_message_chars; ++i) two_byte += "\u00e9";
  const Case cases[] = {
      {"at the bound: whole", bound, bound},
      {"one past it: cut, and the cut shown", bound + "b", bound + "..."},
      {"a million characters of a server's", std::string(1'000'000, 'a'), bound + "..."},
      {"characters are counted before they are escaped", controls + "b", escaped + "..."},
      {"a character of two bytes is never cut in two", two_byte, two_byte.substr(0, 2 * log_message_chars) + "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto log = open_log(dir / "log.txt");
    log_line(*log, c.message);
    const std::string text = read_text(dir / "log.txt");
    // At least 22 characters guarantees that `substr(21)` has a message and its newline to
    // compare.
    ASSERT_GT(text.size(), 22u);
    EXPECT_EQ(text.substr(21), c.written + "\n");
  }
}

// A 5009-character line is cut once to `log_message_chars + 3` characters. The count line appends
// " ... and 1 more like it" to that cut text without cutting it again.
TEST(LogWriter, TheCountOfACutLineIsWrittenWhole) {
  TempDir dir;
  auto log = open_log(dir / "log.txt");
  const auto start = LineRuns::Clock::now();
  const RunKey key{"S-1-22-1-65534", "sign-in"};
  const std::string long_line = "sign-in: " + std::string(5000, 'x');
  log_repeatable(*log, key, long_line, start);
  log_repeatable(*log, key, long_line, start + std::chrono::seconds(1));
  log_pending_counts(*log);
  std::vector<std::string> messages;
  std::istringstream text(read_text(dir / "log.txt"));
  for (std::string line; std::getline(text, line);) messages.push_back(line.substr(21));
  const std::string cut = bounded_message(long_line);
  EXPECT_EQ(cut.size(), log_message_chars + 3);
  EXPECT_EQ(messages, (std::vector<std::string>{cut, cut + " ... and 1 more like it"}));
}

// With no file, `log_repeatable` keeps no run, so nothing is left to be counted later.
TEST(LogWriter, WithoutAFileRepeatedLinesLeaveNothingBehind) {
  TempDir dir;
  auto log = open_log(dir / "missing" / "log.txt");
  log_repeatable(*log, RunKey{"S-1-22-1-65534", "connect"}, "connect: no");
  EXPECT_EQ(log->runs.size(), 0u);
}

}  // namespace
}  // namespace vornik
