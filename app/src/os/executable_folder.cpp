/*
 * Finds the running program's folder by reading the /proc/self/exe link into a 4096-byte buffer
 * and dropping the file name.
 */
#include "os/executable_folder.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace vornik::os {

std::expected<std::filesystem::path, int> executable_folder() {
  std::string target(4096, '\0');
  const ssize_t size = readlink("/proc/self/exe", target.data(), target.size());
  if (size < 0) return std::unexpected(errno);
  // readlink truncates silently, so a result filling the whole buffer may be cut short and is
  // refused as ENAMETOOLONG.
  if (static_cast<std::size_t>(size) >= target.size()) return std::unexpected(ENAMETOOLONG);
  target.resize(static_cast<std::size_t>(size));
  return std::filesystem::path(target).parent_path();
}

}  // namespace vornik::os
