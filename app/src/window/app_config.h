#pragma once

// The application's configuration, fixed when the program is built: its identity, its one window,
// the page's content-security policy, the commands the page may invoke and the default icon.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "window/tray_icon.h"

namespace vornik {

inline constexpr std::string_view app_identifier = "id.vornik.qzr.vpnclient";
inline constexpr std::string_view main_window_label = "main";

// The folder, under the person's data and cache folders, where the web view keeps the page's
// storage: the executable's name, which the window has always used.
inline constexpr std::string_view page_data_folder = "vornik-vpn";

// The custom scheme that serves the built-in files, and the page's origin under it.
inline constexpr std::string_view page_scheme = "vornik";
inline constexpr std::string_view page_origin = "vornik://app";
inline constexpr std::string_view page_entry = "vornik://app/index.html";

// The origin the policy names for the shell's command channel (loopback host name).
inline constexpr std::string_view command_channel_origin = "http://ipc.localhost";

// The page's content-security policy, sent as a response header with every built-in file.
std::string content_security_policy();

// The window `main`.
struct WindowConfig {
  std::string label;
  std::string url;    // the built-in page
  std::string title;  // replaced by the product name once the shell is set up
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

// What the shell is built from.
struct AppContext {
  std::string identifier;
  std::string product_name;
  WindowConfig window;
  std::string csp;
  // The granted and the denied permission names ("allow-app-info", "deny-app-info", ...) of the
  // window `main`'s built-in page.
  std::vector<std::string> granted;
  std::vector<std::string> denied;
  // The default window icon as RGBA pixels; none when it could not be loaded.
  std::optional<IconPixels> icon;
};

// The permission name of a command: the prefix and the command's name with hyphens for
// underscores ("allow-" and "app_info" give "allow-app-info").
std::string permission_name(std::string_view prefix, std::string_view command);

// Builds the context; the icon is loaded from the built-in images at the usual large-icon size.
std::expected<AppContext, std::string> generated_context();

// Whether the window `main`'s built-in page may invoke the command: a granted permission allows it
// and no denied one forbids it. Names without a permission of their own are let through to the
// dispatcher, which does not know them.
bool command_permitted(const AppContext& context, std::string_view command);

// "Command {} not allowed by ACL".
std::string not_allowed_text(std::string_view command);

}  // namespace vornik
