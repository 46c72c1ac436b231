/*
 * Reads the page's tray look from JSON and turns it into the key and the menu items the shell
 * uses. The two tables tell the json reader which keys fill TrayWords and TrayProfile.
 * read_tray_look reads the four top-level keys through CommandArgs and stops at the first failure.
 * tray_key flattens a look into one string, tray_menu_items builds the menu, and profile_of_item
 * strips the "p:" prefix that tray_menu_items puts on profile items.
 */
#include "window/tray_look.h"

#include "window/command_args.h"

namespace vornik {

using json::field;

// Built once, on first use; each field binds one JSON key to one member.
const json::Record<TrayWords>& json_table(json::tag<TrayWords>) {
  static const json::Record<TrayWords> table{
      .description = "struct TrayWords",
      .fields = {
          field<&TrayWords::open>("open"),
          field<&TrayWords::disconnect>("disconnect"),
          field<&TrayWords::quit>("quit"),
      }};
  return table;
}

const json::Record<TrayProfile>& json_table(json::tag<TrayProfile>) {
  static const json::Record<TrayProfile> table{
      .description = "struct TrayProfile",
      .fields = {
          field<&TrayProfile::id>("id"),
          field<&TrayProfile::label>("label"),
          field<&TrayProfile::connected>("connected"),
          field<&TrayProfile::current>("current"),
      }};
  return table;
}

namespace {

constexpr std::string_view profile_item_prefix = "p:";
constexpr std::string_view connected_mark = "\u25CF ";

const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

std::expected<TrayLook, std::string> read_tray_look(const json::Value& value) {
  const CommandArgs args("set_tray", value);
  TrayLook look;
  // Each key is read in turn, and the first failing read returns its error text, so later keys are
  // not looked at.
  if (auto r = args.read("state", look.state); !r) return std::unexpected(std::move(r.error()));
  if (auto r = args.read("tip", look.tip); !r) return std::unexpected(std::move(r.error()));
  if (auto r = args.read("words", look.words); !r) return std::unexpected(std::move(r.error()));
  if (auto r = args.read("profiles", look.profiles); !r) return std::unexpected(std::move(r.error()));
  return look;
}

// Example: state "connected", tip "On", words Open, Disconnect and Quit, and one profile "a"
// labelled "Home", connected and current, give
// "connected|On|Open|Disconnect|Quit|a:Home:true:true;".
std::string tray_key(const TrayLook& look) {
  std::string key;
  for (std::string_view part : {std::string_view(look.state), std::string_view(look.tip),
                                std::string_view(look.words.open), std::string_view(look.words.disconnect),
                                std::string_view(look.words.quit)}) {
    key.append(part);
    key.push_back('|');
  }
  for (const TrayProfile& profile : look.profiles) {
    key.append(profile.id).append(":").append(profile.label).append(":");
    key.append(flag(profile.connected)).append(":").append(flag(profile.current)).append(";");
  }
  return key;
}

std::vector<TrayMenuItem> first_tray_menu() {
  return {
      {.id = "open", .label = "Open"},
      {.id = "quit", .label = "Close this window"},
  };
}

std::vector<TrayMenuItem> tray_menu_items(const TrayLook& look) {
  std::vector<TrayMenuItem> items;
  for (const TrayProfile& profile : look.profiles) {
    items.push_back({
        .kind = TrayMenuItem::Kind::check,
        .id = std::string(profile_item_prefix) + profile.id,
        .label = profile.connected ? std::string(connected_mark) + profile.label : profile.label,
        .checked = profile.current,
    });
  }
  // With no profiles the menu has only open and quit, with no separator and no disconnect item.
  if (!look.profiles.empty()) {
    items.push_back({.kind = TrayMenuItem::Kind::separator, .id = {}, .label = {}});
    // Any state other than these two, including one outside the four listed, leaves disconnect
    // enabled.
    items.push_back({
        .id = "disconnect",
        .label = look.words.disconnect,
        .enabled = look.state != "disconnected" && look.state != "problem",
    });
  }
  items.push_back({.id = "open", .label = look.words.open});
  items.push_back({.id = "quit", .label = look.words.quit});
  return items;
}

// Example: "p:home" gives "home", "p:" gives an empty id, and "open" gives none; the view points
// into item_id.
std::optional<std::string_view> profile_of_item(std::string_view item_id) {
  if (!item_id.starts_with(profile_item_prefix)) return std::nullopt;
  return item_id.substr(profile_item_prefix.size());
}

}  // namespace vornik
