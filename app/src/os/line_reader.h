#pragma once

#include <cstddef>
#include <expected>
#include <limits>
#include <string>
#include <vector>

namespace vornik::os {

// Reads lines from a stream through a buffer of its own. A line is the bytes up to and including
// the first line feed, or up to the end of input, or up to `limit` bytes, whichever comes first;
// what follows a line cut at the limit is the start of the next line.
class LineReader {
 public:
  LineReader(int fd, std::size_t buffer_size);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();  // wipes the buffer: the lines may have carried passwords

  // Appends the next line to `line` (which it empties first). Gives the number of bytes read:
  // 0 at the end of input. Failure: the errno value of the failed read.
  std::expected<std::size_t, int> read_line(std::string& line,
                                            std::size_t limit = std::numeric_limits<std::size_t>::max());

 private:
  int fd_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;  // first unread byte in buffer_
  std::size_t end_ = 0;    // one past the last byte in buffer_
};

}  // namespace vornik::os
