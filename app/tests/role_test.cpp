#include "role.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace vornik {
namespace {

struct RoleCase {
  std::vector<const char*> args;
  Role role;
};

TEST(ChooseRole, FirstArgumentAloneExactAndCaseSensitive) {
  const std::vector<RoleCase> cases = {
      {{"vornik-vpn"}, Role::window},
      {{"vornik-vpn", ""}, Role::window},
      {{"vornik-vpn", "--service"}, Role::service},
      {{"vornik-vpn", "--service", "--console"}, Role::service},
      {{"vornik-vpn", "--console"}, Role::console},
      {{"vornik-vpn", "--stop-service"}, Role::stop_service},
      {{"vornik-vpn", "--install-service"}, Role::install_service},
      {{"vornik-vpn", "--uninstall-service"}, Role::uninstall_service},
      {{"vornik-vpn", "--SERVICE"}, Role::window},
      {{"vornik-vpn", "-service"}, Role::window},
      {{"vornik-vpn", "--service=1"}, Role::window},
      {{"vornik-vpn", "--console", "--service"}, Role::console},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_role(static_cast<int>(c.args.size()), c.args.data()), c.role)
        << (c.args.size() > 1 ? c.args[1] : "(none)");
  }
}

// Anything that is not a service switch starts the window process; without a display it says so
// on standard error and exits 0.
TEST(ChooseRole, TheExecutableStartsTheWindowForAnythingElse) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {""}, {"--SERVICE"}, {"-console"}, {"--install-service=yes"}, {"window", "--service"}};
  // GTK keeps its allocations for the process's life: no leak report for the window process.
  const std::map<std::string, std::string> no_display = {
      {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"ASAN_OPTIONS", "detect_leaks=0"}};
  for (const auto& args : cases) {
    const auto result = testing::run_to_end(testing::exe_path(), args, no_display);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "") << (args.empty() ? "(none)" : args[0]);
    EXPECT_TRUE(result.err.starts_with("The window could not start: ")) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
  }
}

}  // namespace
}  // namespace vornik
