// What the kernel itself says of a process, read from /proc/<pid>: never what the process says of
// itself (its command line and its name are its own to choose, and /proc/<pid> is root's for any
// process that is not dumpable). A process may end and its id go to another while it is looked
// at: read them while holding it by a ProcessDescriptor, and confirm after reading that the
// descriptor still holds its id.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>

namespace vornik::driver {

// Whether the process is root's: its real and effective user ids are 0 (in this process's user
// namespace).
bool is_roots_process(pid_t pid);

// Whether the process runs the program at `program`.
bool runs_program(pid_t pid, const std::string& program);

// Whether the kernel's name for a process's executable (the link /proc/<pid>/exe) is `program`:
// the path itself, or the path marked " (deleted)", as when a package upgrade replaced the file
// while the process ran.
bool names_program(const std::string& executable, const std::string& program);

// Whether the process holds one of these sockets open (by their inode numbers).
bool holds_socket(pid_t pid, const std::set<unsigned long>& inodes);

}  // namespace vornik::driver
