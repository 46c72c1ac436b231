/*
 * Checks interface_name_for against a table: names are lower-cased, separators and other
 * characters become '-', the result is cut to 15 bytes, and an empty name, ".", ".." or null gives
 * no name.
 */
#include "interface_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vornik::driver {
namespace {

TEST(InterfaceName, AdapterNamesBecomeValidInterfaceNames) {
  struct Case {
    const char16_t* adapter;
    std::optional<std::string> interface;
  };
  const Case cases[] = {
      {u"Vornik VPN", "vornik-vpn"},
      {u"vwg 4194304 a", "vwg-4194304-a"},
      {u"a/b:c\td\ne", "a-b-c-d-e"},
      {u"keep_.-09", "keep_.-09"},
      {u"Vornik VPN tunnel for everyone", "vornik-vpn-tunn"},  // 15 bytes at most
      {u"\u00E9t\u00E9", "-t-"},
      {u"...", "..."},
      {u"", std::nullopt},
      {u".", std::nullopt},
      {u"..", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto name = interface_name_for(c.adapter);
    EXPECT_EQ(name, c.interface) << (c.interface ? *c.interface : "(none)");
    // Each name produced must be at most 15 bytes long and hold none of the characters listed.
    if (name) {
      EXPECT_LE(name->size(), 15u);
      EXPECT_EQ(name->find_first_of(" \t\n/:"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vornik::driver
