// Runs its command as the user and group id given, with no other groups: the ordinary user of
// run.sh's test. Plain setuid from root leaves no capability behind, so the exec finds and opens
// the program as that user would (setpriv keeps them until the exec).
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: as_user ID COMMAND [ARGUMENT]...\n");
    return 1;
  }
  const auto id = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
  if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) {
    std::perror("as_user: becoming the user");
    return 1;
  }
  ::execvp(argv[2], argv + 2);
  std::perror(argv[2]);
  return 127;
}
