#include "process_facts.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vornik::driver {
namespace {

std::filesystem::path proc_entry(pid_t pid) { return std::filesystem::path("/proc") / std::to_string(pid); }

}  // namespace

bool is_roots_process(pid_t pid) {
  // "Uid:" and then the real, effective, saved and file-system ids. The first line is the name,
  // which the process chooses, but the kernel escapes a line break in it, so no line of the
  // process's own making can start with "Uid:".
  std::ifstream status(proc_entry(pid) / "status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream ids(line.substr(4));
    long real = -1;
    long effective = -1;
    return ids >> real >> effective && real == 0 && effective == 0;
  }
  return false;
}

bool names_program(const std::string& executable, const std::string& program) {
  return executable == program || executable == program + " (deleted)";
}

bool runs_program(pid_t pid, const std::string& program) {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink(proc_entry(pid) / "exe", error);
  return !error && names_program(executable.string(), program);
}

bool holds_socket(pid_t pid, const std::set<unsigned long>& inodes) {
  // The kernel names a socket descriptor's link "socket:[<inode>]"; any other file's link is its
  // path, which starts with "/".
  std::set<std::string> links;
  for (const unsigned long inode : inodes) links.insert("socket:[" + std::to_string(inode) + "]");
  std::error_code error;
  for (std::filesystem::directory_iterator fd(proc_entry(pid) / "fd", error), end; !error && fd != end;
       fd.increment(error)) {
    std::error_code link_error;
    const auto target = std::filesystem::read_symlink(fd->path(), link_error);
    if (!link_error && links.contains(target.string())) return true;
  }
  return false;
}

}  // namespace vornik::driver
