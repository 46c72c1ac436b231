#pragma once

// The tray's look as the page gives it after every status it draws, the one text that stands for
// a whole look, and the menu items a look produces.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "json/value.h"

namespace vornik {

// The tray menu's words in the page's language.
struct TrayWords {
  std::string open;
  std::string disconnect;
  std::string quit;
  friend bool operator==(const TrayWords&, const TrayWords&) = default;
};

// One profile as the tray shows it.
struct TrayProfile {
  std::string id;
  std::string label;
  bool connected = false;  // the profile's word is connected or connecting
  bool current = false;
  friend bool operator==(const TrayProfile&, const TrayProfile&) = default;
};

const json::Record<TrayWords>& json_table(json::tag<TrayWords>);
const json::Record<TrayProfile>& json_table(json::tag<TrayProfile>);

// The arguments of `set_tray`.
struct TrayLook {
  std::string state;  // "connected", "connecting", "disconnected" or "problem"
  std::string tip;
  TrayWords words;
  std::vector<TrayProfile> profiles;
};

// The arguments read in the order state, tip, words, profiles, or the invalid-arguments text of
// the first missing or ill-typed key.
std::expected<TrayLook, std::string> read_tray_look(const json::Value& args);

// The text that stands for a whole look:
// "state|tip|open|disconnect|quit|id:label:connected:current;..." with no profile after the last "|"
// when there is none.
std::string tray_key(const TrayLook& look);

// One item of the tray's menu.
struct TrayMenuItem {
  enum class Kind { plain, check, separator };
  Kind kind = Kind::plain;
  std::string id;  // "open", "quit", "disconnect" or "p:" and a profile id; empty for a separator
  std::string label;
  bool enabled = true;
  bool checked = false;
  friend bool operator==(const TrayMenuItem&, const TrayMenuItem&) = default;
};

// The menu before the page's first look: "Open" and "Close this window".
std::vector<TrayMenuItem> first_tray_menu();

// The menu of a look: one check item per profile (U+25CF and a blank before a connected one's
// label, checked when current), then, with at least one profile, a separator and the disconnect
// item (disabled for "disconnected" and "problem"), then open and quit in the page's words.
std::vector<TrayMenuItem> tray_menu_items(const TrayLook& look);

// The profile id of a menu item id "p:<id>", or none for any other id.
std::optional<std::string_view> profile_of_item(std::string_view item_id);

}  // namespace vornik
