#include "role.h"

#include <gtest/gtest.h>

#include <vector>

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

}  // namespace
}  // namespace vornik
