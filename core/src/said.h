#pragma once

#include <array>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system_name.h"

namespace vornik {

// One coded sentence that a person may see: the English text with its placeholders
// filled, the code of the table row it was made from (empty when none), and the
// named values that were put into it, in the order they were given.
struct Said {
  std::string text;
  std::string code;
  std::vector<std::pair<std::string, std::string>> params;

  friend bool operator==(const Said&, const Said&) = default;
};

// One row of the said table: a code and its English sentence. Placeholders are
// keys in braces, e.g. "{name}".
struct SaidRow {
  std::string_view code;
  std::string_view english;
};

// The example server name that ends the sentence of `server_just_name`; the host
// box of the sign-in form shows the same example.
inline constexpr std::string_view example_server_name = "vpn.example.com";

// The said table, in its fixed order. The page's translations carry the same codes
// and the same placeholder keys; the English sentence is the key by which a code is
// found, so every sentence here must be unique. The three sentences that speak of the person's
// user account name the system the program runs on, from its one constant.
inline constexpr std::array<SaidRow, 37> said_table{{
    {"bad_credentials", "The username or password is wrong."},
    {"signed_out", "You are signed out. Sign in again."},
    {"disabled", "This account is disabled or has expired. Ask whoever runs your VPN."},
    {"must_change_password", "Choose your own password before connecting."},
    {"pc_removed", "This PC was removed from the VPN. Sign in again to add it back."},
    {"too_many_pcs",
     "You already use the VPN on as many PCs as you are allowed. Ask for one to be removed."},
    {"not_registered", "This PC is not registered yet."},
    {"rate_limited", "Too many attempts. Wait a minute and try again."},
    {"not_yours",
     "This PC's VPN was signed in by another " VORNIK_SYSTEM_NAME
     " user. Only they, or an administrator, can "
     "change it."},
    {"caller_unknown",
     "The VPN service could not tell which " VORNIK_SYSTEM_NAME
     " user is asking, so it changed nothing."},
    {"type_credentials", "Type your username and password."},
    {"sign_in_first", "Sign in first."},
    {"password_changed", "Your password was changed."},
    {"use_workspace_address",
     "This username is in more than one workspace on this server. Type your workspace's own "
     "address as the server; whoever runs your VPN can give it to you."},
    {"ws_empty", "Type your workspace's name."},
    {"ws_no_base", "This app was built without a workspace domain; type the server's full address."},
    {"ws_rule", "A workspace name is 3 to 30 letters, digits and hyphens."},
    {"server_empty", "Type the VPN server's address."},
    {"server_https", "The server must be reached over https."},
    {"server_not_address", "That is not a server address."},
    {"server_just_name", "Type just the server's name, for example vpn.example.com"},
    {"ws_not_workspace",
     "That is not a workspace address. Type just the workspace's name, or choose Own server."},
    {"port_rule", "The port is a number from 1 to 65535."},
    {"ws_or_credentials",
     "The workspace name, username or password is wrong. Check them again."},
    {"unreachable",
     "The server could not be reached. Check the address and this PC's internet connection."},
    {"profile_duplicate", "The profile {name} already uses this account."},
    {"profile_limit", "At most 10 profiles. Delete one to add another."},
    {"label_rule", "A profile name is 1 to 40 characters."},
    {"label_taken", "Another profile already has that name."},
    {"profile_not_found", "That profile is not on this PC any more."},
    {"edit_done", "Profile updated. This PC is now signed in as {user} at {ws}."},
    {"edit_old_kept",
     "Profile updated. This PC is still listed at {old_ws} ({old_user}) because the old server "
     "could not be reached; your VPN administrator can remove it in the console."},
    {"delete_done", "The profile {name} was deleted."},
    {"delete_unreachable",
     "The server could not be reached, so this PC is still listed in the workspace {ws}."},
    {"delete_needs_signin",
     "This profile is not signed in. Type the password so this PC is removed from the workspace "
     "{ws}."},
    {"other_account", "The VPN is in use by another " VORNIK_SYSTEM_NAME " account on this PC."},
    {"state_not_saved", "This PC could not save your profiles: {reason}. It keeps trying."},
}};

// The English sentence of a code of the table, for code that builds a said from a
// known row. An unknown code gives the empty text.
constexpr std::string_view english_of(std::string_view code) {
  for (const SaidRow& row : said_table) {
    if (row.code == code) return row.english;
  }
  return {};
}

// The code of the first row whose sentence equals `text` byte for byte, or empty.
std::string_view code_of_english(std::string_view text);

// A said of a finished sentence (taken over), with its code and no parameters.
Said said_from_english(std::string text);

// The same for a borrowed sentence, which is copied.
Said said_from_str(std::string_view text);

// A said of a template with its placeholders filled pair by pair, in the given
// order; the code is that of the template, never of the filled text.
using SaidPair = std::pair<std::string_view, std::string_view>;
Said said_with(std::string_view template_text, std::span<const SaidPair> pairs);
Said said_with(std::string_view template_text, std::initializer_list<SaidPair> pairs);

}  // namespace vornik
