#include "os/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/os_error.h"

namespace vornik::os {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<File, int> open_for_append(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno);
  return File(fd);
}

std::expected<std::uint64_t, int> file_size(const File& file) {
  struct stat info {};
  if (::fstat(file.fd(), &info) != 0) return std::unexpected(errno);
  return static_cast<std::uint64_t>(info.st_size);
}

std::expected<void, int> write_all(const File& file, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(file.fd(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) return std::unexpected(EIO);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, int> write_all(const File& file, std::string_view text) {
  return write_all(file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::expected<std::vector<std::uint8_t>, int> read_whole_file(const std::filesystem::path& path) {
  File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.is_open()) return std::unexpected(errno);
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[8192];
  for (;;) {
    const ssize_t n = ::read(file.fd(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

std::expected<void, std::string> replace_file_durably(const std::filesystem::path& target,
                                                      const std::filesystem::path& temporary,
                                                      std::span<const std::uint8_t> bytes,
                                                      unsigned mode) {
  {
    File file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!file.is_open()) return std::unexpected(os_failure(temporary.string(), errno));
    // A file left behind by an earlier run keeps its old mode through O_TRUNC; set ours.
    std::expected<void, int> written;
    if (::fchmod(file.fd(), mode) != 0) written = std::unexpected(errno);
    if (written) written = write_all(file, bytes);
    if (written && ::fsync(file.fd()) != 0) written = std::unexpected(errno);
    if (!written) {
      // A half-written file is of no use to anyone; only a whole one may wait beside the target.
      ::unlink(temporary.c_str());
      return std::unexpected(os_failure(temporary.string(), written.error()));
    }
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    return std::unexpected(os_failure(target.string(), errno));
  }
  // The rename is only kept across a power cut once the folder itself is on the disk. The file
  // is in place by now either way, so a folder that cannot be flushed fails nothing.
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  File dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.is_open()) (void)::fsync(dir.fd());
  return {};
}

std::expected<std::filesystem::path, int> executable_path() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error.value());
  return path;
}

}  // namespace vornik::os
