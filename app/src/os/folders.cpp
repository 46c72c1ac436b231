/*
 * Finds the service's data and socket folders from the systemd environment variables, falling back
 * to fixed paths, and makes a folder private to its owner. Neither lookup touches the disk; only
 * create_private_folder does.
 */
#include "os/folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "os/os_error.h"

namespace vornik::os {

namespace {

// systemd joins several folders of one kind with colons; this service asks for one, the first.
std::filesystem::path folder_from_environment(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  // An unset or empty variable gives the fallback.
  if (value == nullptr || *value == '\0') return std::filesystem::path(fallback);
  const std::string_view text(value);
  // For "/a:/b" the first entry "/a" is kept; with no colon, find gives npos and substr keeps the
  // whole text.
  return std::filesystem::path(text.substr(0, text.find(':')));
}

}  // namespace

std::filesystem::path state_directory() {
  return folder_from_environment("STATE_DIRECTORY", "/var/lib/vornik-vpn");
}

std::filesystem::path runtime_directory() {
  return folder_from_environment("RUNTIME_DIRECTORY", "/run/vornik-vpn");
}

std::expected<void, std::string> create_private_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(os_failure(folder.string(), error.value()));
  // create_directories leaves an existing folder's mode alone and a new one's depends on the
  // umask, so the mode is set afterwards; only the last folder gets 0700, never its parents.
  if (::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected(os_failure("locking " + folder.string(), errno));
  }
  return {};
}

}  // namespace vornik::os
