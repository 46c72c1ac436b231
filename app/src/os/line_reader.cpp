/*
 * A buffered reader that hands out one line per call and refills its buffer from the descriptor
 * only once every byte in it has been taken. start_ and end_ mark the unread part, so bytes after
 * a line feed wait in the buffer for the next call.
 */
#include "os/line_reader.h"

#include "os/local_socket.h"
#include "secret.h"

#include <algorithm>
#include <cstring>

namespace vornik::os {

LineReader::LineReader(int fd, std::size_t buffer_size) : fd_(fd), buffer_(buffer_size) {}

LineReader::~LineReader() { wipe(buffer_.data(), buffer_.size()); }

std::expected<std::size_t, int> LineReader::read_line(std::string& line, std::size_t limit) {
  line.clear();
  while (line.size() < limit) {
    if (start_ == end_) {
      auto got = read_some(fd_, buffer_.data(), buffer_.size());
      if (!got) return std::unexpected(got.error());
      if (*got == 0) break;  // end of input: whatever was read is the last line
      start_ = 0;
      end_ = *got;
    }
    // room caps the copy so the line never exceeds limit; a line cut there leaves the rest
    // buffered.
    const std::size_t room = limit - line.size();
    const std::size_t available = std::min(end_ - start_, room);
    const char* from = buffer_.data() + start_;
    const void* feed = std::memchr(from, '\n', available);
    // take counts the line feed itself: with "ab\ncd" buffered, take is 3, the line is "ab\n",
    // start_ advances by 3 and "cd" waits for the next call.
    const std::size_t take = feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - from) + 1
                                             : available;
    line.append(from, take);
    start_ += take;
    if (feed != nullptr) break;
  }
  return line.size();
}

}  // namespace vornik::os
