// The person's sudo, for run.sh's test on a machine that has none. The test copies it into its own
// scratch folder as a setuid-root program that only the test's person may run (mode 04750, group
// the person's own), and runs run.sh as that person with it first on PATH. Like sudo it runs its
// arguments as root with the person's umask; unlike sudo it keeps the environment, so that the
// engine that run.sh starts uses the test's own folders.
#include <grp.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sudo COMMAND [ARGUMENT]...\n");
    return 1;
  }
  if (::setgroups(0, nullptr) != 0 || ::setgid(0) != 0 || ::setuid(0) != 0) {
    std::perror("sudo (the test's stand-in): becoming root; it must be setuid root, on a file system "
                "that honours that");
    return 1;
  }
  ::execvp(argv[1], argv + 1);
  std::perror(argv[1]);
  return 127;
}
