#include "form.h"

#include "text.h"
#include "workspace_domain.h"

namespace vornik {
namespace {

std::unexpected<std::string> refuse(std::string_view sentence) {
  return std::unexpected(std::string(sentence));
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

}  // namespace


std::expected<std::string, std::string> server_from_input(std::string_view typed) {
  return server_from_input(typed, built_in_workspace_domain());
}

std::expected<std::string, std::string> server_from_input(std::string_view typed,
                                                          std::string_view built_in_domain) {
  const std::string_view trimmed = trim_unicode_space(typed);
  if (trimmed.empty()) return refuse(ws_empty_sentence);

  if (trimmed.find_first_of(".:/") == std::string_view::npos) {
    const std::string name = normalise_workspace_name(trimmed);
    const std::string domain = workspace_domain(built_in_domain);
    if (domain.empty()) return refuse(ws_no_base_sentence);
    if (!workspace_name_ok(name)) return refuse(ws_rule_sentence);
    return "https://v-" + name + "." + domain;
  }

  // Trailing slashes are dropped first, so "example.org/" passes as "example.org", and a text of
  // only slashes is empty here and refused.
  const std::string_view text = without_trailing_slashes(trimmed);
  if (text.empty()) return refuse(server_empty_sentence);
  // The scheme is read from the text as typed, before its trailing "/" are dropped: otherwise
  // "https://" alone would lose its slashes and pass as the host "https:".
  std::string_view rest;
  if (trimmed.starts_with("https://")) {
    rest = without_trailing_slashes(trimmed.substr(8));
    if (rest.empty()) return refuse(server_just_name_sentence);
  } else if (trimmed.starts_with("http://")) {
    return refuse(server_https_sentence);
  } else if (trimmed.find("://") != std::string_view::npos) {
    return refuse(server_not_address_sentence);
  } else {
    rest = text;
  }
  if (rest.find_first_of("/@") != std::string_view::npos || contains_unicode_space(rest)) {
    return refuse(server_just_name_sentence);
  }
  return "https://" + std::string(rest);
}

std::string normalise_workspace_name(std::string_view text) {
  return ascii_lower(trim_unicode_space(text));
}

bool workspace_name_ok(std::string_view name) {
  // Size is counted in bytes, and every allowed byte is ASCII, so bytes equal characters for any
  // name that passes.
  if (name.size() < 3 || name.size() > 30) return false;
  if (name.front() == '-' || name.back() == '-') return false;
  if (name.find("--") != std::string_view::npos) return false;
  for (char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed) return false;
  }
  return true;
}

std::string workspace_rule_text() { return std::string(ws_rule_sentence); }

std::string workspace_domain() { return workspace_domain(built_in_workspace_domain()); }

// " .vornik.id. " gives "vornik.id", while a single label such as "local" gives empty, which
// server_from_input refuses with ws_no_base_sentence.
std::string workspace_domain(std::string_view built_in_domain) {
  std::string_view domain = trim_unicode_space(built_in_domain);
  while (domain.starts_with('.')) domain.remove_prefix(1);
  while (domain.ends_with('.')) domain.remove_suffix(1);
  if (domain.find('.') == std::string_view::npos) return {};
  return std::string(domain);
}

std::string workspace_host(std::string_view name) {
  return workspace_host(name, built_in_workspace_domain());
}

// The name is trimmed and lowercased here but not checked against the workspace name rule.
std::string workspace_host(std::string_view name, std::string_view built_in_domain) {
  return "v-" + normalise_workspace_name(name) + "." + workspace_domain(built_in_domain);
}

}  // namespace vornik
