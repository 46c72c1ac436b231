/*
 * Tests the tray look: read_tray_look turns parsed set_tray arguments into a TrayLook, tray_key
 * condenses a look into one string, first_tray_menu and tray_menu_items build the menu entries,
 * and profile_of_item maps a menu item id back to a profile id. Each test builds its look from
 * JSON text through look_of.
 */
#include "window/tray_look.h"

#include <gtest/gtest.h>

#include "json/parse.h"

namespace vornik {
namespace {

using Kind = TrayMenuItem::Kind;

// Failures are recorded with EXPECT, not ASSERT, so on bad input the test goes on with an empty
// TrayLook and fails at its own comparisons.
TrayLook look_of(std::string_view args_text) {
  auto args = json::parse(args_text);
  EXPECT_TRUE(args.has_value());
  auto look = read_tray_look(*args);
  EXPECT_TRUE(look.has_value()) << (look ? "" : look.error());
  return look ? std::move(*look) : TrayLook{};
}

constexpr std::string_view english_words = R"("words":{"open":"Open","disconnect":"Disconnect","quit":"Close this window"})";

TEST(TrayKey, StandsForTheWholeLook) {
  // The profiles are given both as objects and as a four-element array (id, label, connected,
  // current), and both forms are read alike.
  const TrayLook look = look_of(std::string(R"({"state":"connected","tip":"Vornik VPN · Connected · Home",)") +
                                std::string(english_words) +
                                R"(,"profiles":[{"id":"a1b2c3d4","label":"Home","connected":true,"current":true},)"
                                R"(["e5f6a7b8","Work",false,false]]})");
  // The key joins state, tip and the three words with '|', then every profile as
  // id:label:connected:current followed by ';'.
  EXPECT_EQ(tray_key(look),
            "connected|Vornik VPN · Connected · Home|Open|Disconnect|Close this window|"
            "a1b2c3d4:Home:true:true;e5f6a7b8:Work:false:false;");

  const TrayLook empty = look_of(std::string(R"({"state":"disconnected","tip":"t",)") + std::string(english_words) +
                                 R"(,"profiles":[]})");
  // With no profiles the key ends at the last '|'.
  EXPECT_EQ(tray_key(empty), "disconnected|t|Open|Disconnect|Close this window|");

  // Only the current flag differs: another key.
  TrayLook other = look;
  other.profiles[1].current = true;
  EXPECT_NE(tray_key(other), tray_key(look));
}

TEST(TrayMenu, FirstMenuIsOpenAndClose) {
  const std::vector<TrayMenuItem> expected = {
      {Kind::plain, "open", "Open", true, false},
      {Kind::plain, "quit", "Close this window", true, false},
  };
  EXPECT_EQ(first_tray_menu(), expected);
}

struct MenuCase {
  std::string state;
  bool disconnect_enabled;
};

// The state comparison is case-sensitive: "Disconnected" keeps disconnect enabled, while only
// "disconnected" and "problem" disable it.
TEST(TrayMenu, ProfilesSeparatorDisconnectOpenQuit) {
  const std::vector<MenuCase> cases = {
      {"connected", true}, {"connecting", true}, {"Disconnected", true},
      {"disconnected", false}, {"problem", false},
  };
  for (const auto& c : cases) {
    const TrayLook look = look_of(R"({"state":")" + c.state + R"(","tip":"t","words":{"open":"Buka","disconnect":"Putus","quit":"Tutup"},)"
                                  R"("profiles":[{"id":"a1b2c3d4","label":"Home","connected":true,"current":false},)"
                                  R"({"id":"e5f6a7b8","label":"Work","connected":false,"current":true}]})");
    // A connected profile's label gets a prefix; the current flag decides the check mark. Profile
    // items carry the id behind "p:".
    const std::vector<TrayMenuItem> expected = {
        {Kind::check, "p:a1b2c3d4", "\u25CF Home", true, false},
        {Kind::check, "p:e5f6a7b8", "Work", true, true},
        {Kind::separator, "", "", true, false},
        {Kind::plain, "disconnect", "Putus", c.disconnect_enabled, false},
        {Kind::plain, "open", "Buka", true, false},
        {Kind::plain, "quit", "Tutup", true, false},
    };
    EXPECT_EQ(tray_menu_items(look), expected) << c.state;
  }
}

TEST(TrayMenu, NoProfilesGiveOpenAndQuitInThePagesWords) {
  // The words may also come as a three-element array in the order open, disconnect, quit.
  const TrayLook look = look_of(R"({"state":"connected","tip":"t","words":["Buka","Putus","Tutup"],"profiles":[]})");
  const std::vector<TrayMenuItem> expected = {
      {Kind::plain, "open", "Buka", true, false},
      {Kind::plain, "quit", "Tutup", true, false},
  };
  EXPECT_EQ(tray_menu_items(look), expected);
}

struct LookErrorCase {
  std::string_view args;
  std::string_view rejection;
};

TEST(ReadTrayLook, ArgumentErrorsNameTheKey) {
  // Each rejection names the offending key; a missing required key, a wrong type, a missing field
  // and a wrong array length each have their own text.
  const std::vector<LookErrorCase> cases = {
      {R"({"tip":"t","words":["a","b","c"],"profiles":[]})",
       "invalid args `state` for command `set_tray`: command set_tray missing required key state"},
      {R"({"state":"x","tip":5,"words":["a","b","c"],"profiles":[]})",
       "invalid args `tip` for command `set_tray`: invalid type: integer `5`, expected a string"},
      {R"({"state":"x","tip":"t","words":{"open":"a","quit":"c"},"profiles":[]})",
       "invalid args `words` for command `set_tray`: missing field `disconnect`"},
      {R"({"state":"x","tip":"t","words":["a","b"],"profiles":[]})",
       "invalid args `words` for command `set_tray`: invalid length 2, expected struct TrayWords with 3 elements"},
      {R"({"state":"x","tip":"t","words":["a","b","c"],"profiles":[{"id":"i","label":"l","connected":"yes","current":false}]})",
       "invalid args `profiles` for command `set_tray`: invalid type: string \"yes\", expected a boolean"},
      {R"({"state":"x","tip":"t","words":["a","b","c"]})",
       "invalid args `profiles` for command `set_tray`: command set_tray missing required key profiles"},
  };
  for (const auto& c : cases) {
    auto args = json::parse(c.args);
    ASSERT_TRUE(args.has_value());
    auto look = read_tray_look(*args);
    ASSERT_FALSE(look.has_value()) << c.args;
    EXPECT_EQ(look.error(), c.rejection);
  }
}

TEST(TrayMenu, ProfileItemIds) {
  EXPECT_EQ(profile_of_item("p:a1b2c3d4"), std::optional<std::string_view>("a1b2c3d4"));
  // The prefix is matched exactly and is case-sensitive, and an empty id after it is still
  // returned.
  EXPECT_EQ(profile_of_item("p:"), std::optional<std::string_view>(""));
  EXPECT_FALSE(profile_of_item("open").has_value());
  EXPECT_FALSE(profile_of_item("P:a1").has_value());
}

}  // namespace
}  // namespace vornik
