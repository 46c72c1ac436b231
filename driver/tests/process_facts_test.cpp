// What the driver takes as said of a process before it signals one: only the kernel's word.
#include "process_facts.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "forked_process.h"

namespace vornik::driver {
namespace {

TEST(ProcessFacts, TheEngineProgramIsKnownByItsPathAlsoOnceAnUpgradeHasReplacedIt) {
  const std::string program = "/usr/bin/wireguard-go";
  const struct {
    const char* executable;
    bool names_it;
  } cases[] = {
      {"/usr/bin/wireguard-go", true},
      {"/usr/bin/wireguard-go (deleted)", true},
      {"/usr/bin/wireguard-go-other", false},
      {"/usr/local/bin/wireguard-go", false},
      {"/usr/bin/wireguard-go (deleted) (deleted)", false},
      {"/usr/bin/wireguard-go ", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names_program(c.executable, program), c.names_it) << '"' << c.executable << '"';
  }
}

// Whose a process is, is the word of the kernel's ids for it: its real user above all. The owner of
// its /proc folder is only its effective user, which is root for any user's run of a setuid-root
// program (whose command line is the user's to choose).
TEST(ProcessFacts, AProcessIsJudgedByTheKernelsWordNotByWhatItCanShape) {
  if (geteuid() != 0) GTEST_SKIP() << "skipped: needs root to start another user's process";
  const std::string own_program = std::filesystem::read_symlink("/proc/self/exe").string();
  const int held = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int closed = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct stat held_socket {};
  struct stat closed_socket {};
  ASSERT_EQ(fstat(held, &held_socket), 0);
  ASSERT_EQ(fstat(closed, &closed_socket), 0);
  close(closed);

  EXPECT_TRUE(is_roots_process(getpid()));
  EXPECT_TRUE(runs_program(getpid(), own_program));
  EXPECT_FALSE(runs_program(getpid(), own_program + "-other"));
  EXPECT_TRUE(holds_socket(getpid(), {held_socket.st_ino}));
  EXPECT_FALSE(holds_socket(getpid(), {closed_socket.st_ino}));
  close(held);

  const struct {
    const char* name;
    uid_t effective;  // the real and saved ids are the other user's
  } others[] = {{"another user's process, not dumpable", 65534},
                {"another user's process with root's effective id, as a setuid-root program has", 0}};
  for (const auto& c : others) {
    SCOPED_TRACE(c.name);
    testing::ForkedProcess other(0, [&] {
      if (setgroups(0, nullptr) != 0 || setresgid(65534, c.effective, 65534) != 0 ||
          setresuid(65534, c.effective, 65534) != 0 || prctl(PR_SET_DUMPABLE, 0) != 0) {
        return errno;
      }
      return 0;
    });
    ASSERT_EQ(other.outcome(), 0) << std::strerror(other.outcome());
    struct stat folder {};
    ASSERT_EQ(stat(("/proc/" + std::to_string(other.pid())).c_str(), &folder), 0);
    EXPECT_EQ(folder.st_uid, c.effective);
    EXPECT_FALSE(is_roots_process(other.pid()));
    EXPECT_TRUE(runs_program(other.pid(), own_program));
  }
}

}  // namespace
}  // namespace vornik::driver
