/*
 * Builds the AppContext the shell starts from: its identity, the main window's sizes, the
 * content-security policy and one "allow-" permission for each known command. command_permitted
 * later checks each invocation against those lists. Granting and checking both spell names through
 * permission_name, so the two always match.
 */
#include "window/app_config.h"

#include <algorithm>

#include <fmt/format.h>

#include "product.h"
#include "window/app_icon.h"
#include "window/commands.h"

namespace vornik {

namespace {

// The system's usual large-icon size.
constexpr int large_icon_size = 32;

}  // namespace

std::string content_security_policy() {
  // Everything is limited to the page's own origin. The exceptions are data: images and a
  // connect-src that adds the ipc: scheme and the command channel origin.
  return fmt::format(
      "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self' ipc: {}; "
      "base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
      command_channel_origin);
}

std::string permission_name(std::string_view prefix, std::string_view command) {
  std::string name(prefix);
  for (char c : command) name.push_back(c == '_' ? '-' : c);
  return name;
}

std::expected<AppContext, std::string> generated_context() {
  AppContext context;
  context.identifier = std::string(app_identifier);
  context.product_name = std::string(product_name);
  context.window = WindowConfig{
      .label = std::string(main_window_label),
      .url = std::string(page_entry),
      .title = "VPN",
      .width = 400,
      .height = 700,
      .min_width = 360,
      .min_height = 520,
  };
  context.csp = content_security_policy();
  // Every command in command_names is granted. The denied list is left empty here, so only a
  // caller that fills it can forbid a command.
  for (std::string_view command : command_names) context.granted.push_back(permission_name("allow-", command));
  context.icon = load_app_icon(large_icon_size);
  return context;
}

bool command_permitted(const AppContext& context, std::string_view command) {
  const auto has = [](const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  const std::string allow = permission_name("allow-", command);
  if (std::find(command_names.begin(), command_names.end(), command) == command_names.end()) return true;
  // A deny entry overrides a grant for the same command.
  return has(context.granted, allow) && !has(context.denied, permission_name("deny-", command));
}

std::string not_allowed_text(std::string_view command) { return fmt::format("Command {} not allowed by ACL", command); }

}  // namespace vornik
