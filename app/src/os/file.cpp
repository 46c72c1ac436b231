/*
 * Thin wrappers over POSIX file calls that report errno or a path-prefixed message. write_all
 * retries until every byte is out and carries write_file_flushed, which creates, sets the mode,
 * writes and fsyncs one file. replace_file_durably builds on that by renaming the flushed file
 * over its target and then flushing the target's folder.
 */
#include "os/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/os_error.h"

namespace vornik::os {

std::expected<UniqueFd, int> open_for_append(const std::filesystem::path& path) {
  // O_APPEND puts every write at the file's current end even when others append too; the 0600 mode
  // applies only when the file is created.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(fd);
}

std::expected<std::uint64_t, int> file_size(const UniqueFd& file) {
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(errno);
  return static_cast<std::uint64_t>(info.st_size);
}

std::expected<void, int> write_all(const UniqueFd& file, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // A write reporting zero bytes would loop for ever, so it is turned into EIO.
    if (n == 0) return std::unexpected(EIO);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, int> write_all(const UniqueFd& file, std::string_view text) {
  return write_all(file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::expected<std::vector<std::uint8_t>, int> read_whole_file(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::unexpected(errno);
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[8192];
  for (;;) {
    const ssize_t n = ::read(file.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // A zero-length read is end of file; an empty file gives an empty vector.
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

std::expected<void, std::string> write_file_flushed(const std::filesystem::path& path,
                                                    std::span<const std::uint8_t> bytes, unsigned mode) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!file.valid()) return std::unexpected(os_failure(path.string(), errno));
  // A file left behind by an earlier run keeps its old mode through O_TRUNC; set ours.
  std::expected<void, int> written;
  // Each step runs only while written still holds a value, so the first failure's errno is the one
  // kept.
  if (::fchmod(file.get(), mode) != 0) written = std::unexpected(errno);
  if (written) written = write_all(file, bytes);
  if (written && ::fsync(file.get()) != 0) written = std::unexpected(errno);
  if (!written) {
    // A half-written file is of no use to anyone; only a whole one may wait beside its target.
    file.reset();
    ::unlink(path.c_str());
    // The errno was saved in written before the close and unlink, which could change errno.
    return std::unexpected(os_failure(path.string(), written.error()));
  }
  return {};
}

void flush_folder(const std::filesystem::path& folder) {
  // A bare name such as state.json has an empty parent_path; the current folder is flushed then.
  const std::filesystem::path path = folder.empty() ? std::filesystem::path(".") : folder;
  UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) (void)::fsync(dir.get());
}

std::expected<void, std::string> replace_file_durably(const std::filesystem::path& target,
                                                      const std::filesystem::path& temporary,
                                                      std::span<const std::uint8_t> bytes,
                                                      unsigned mode) {
  if (auto written = write_file_flushed(temporary, bytes, mode); !written) return written;
  // If the rename fails, the fully written temporary stays behind.
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    return std::unexpected(os_failure(target.string(), errno));
  }
  // The rename is only kept across a power cut once the folder itself is on the disk.
  flush_folder(target.parent_path());
  return {};
}

// Reads the same link as executable_folder but through std::filesystem, giving the error code's
// value on failure.
std::expected<std::filesystem::path, int> executable_path() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error.value());
  return path;
}

}  // namespace vornik::os
