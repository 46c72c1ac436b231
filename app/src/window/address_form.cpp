/*
 * Decides the add and edit forms' server boxes. check_server_form validates either a workspace
 * name or pasted workspace address, or an own server's host and port. It returns a FormCheck
 * holding the address to store, or a refusal code and its English sentence. form_of works the
 * other way, splitting a stored address back into the boxes. The shorter overloads pass
 * built_in_workspace_domain(). The json_table functions give each result type's JSON keys.
 */
#include "window/address_form.h"

#include <optional>

#include "form.h"
#include "ipv4.h"
#include "os/ipv6.h"
#include "profiles.h"
#include "said.h"
#include "text.h"
#include "workspace_domain.h"

namespace vornik {

using json::field;

const json::Record<FormCheck>& json_table(json::tag<FormCheck>) {
  // The quoted texts are the JSON keys written for each FormCheck member.
  static const json::Record<FormCheck> table{
      .description = "struct FormCheck",
      .fields = {
          field<&FormCheck::ok>("ok"),
          field<&FormCheck::typed>("typed"),
          field<&FormCheck::server>("server"),
          field<&FormCheck::host>("host"),
          field<&FormCheck::code>("code"),
          field<&FormCheck::message>("message"),
      }};
  return table;
}

const json::Record<FormFields>& json_table(json::tag<FormFields>) {
  static const json::Record<FormFields> table{
      .description = "struct FormFields",
      .fields = {
          field<&FormFields::kind>("kind"),
          field<&FormFields::workspace>("workspace"),
          field<&FormFields::host>("host"),
          field<&FormFields::port>("port"),
      }};
  return table;
}

namespace {

constexpr std::string_view https_prefix = "https://";
constexpr std::uint32_t default_port = 443;

// The sentence comes from the code, and the stored code is then read back from that sentence
// through code_of_english.
FormCheck refuse(std::string_view code) {
  FormCheck check;
  check.message = std::string(english_of(code));
  check.code = std::string(code_of_english(check.message));
  return check;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) {
  for (char c : text)
    if (!is_ascii_digit(c)) return false;
  return true;
}

// One label of a host name: 1 to 63 bytes of a-z, 0-9 and "-", not beginning or ending with "-".
bool host_label_ok(std::string_view label) {
  // Upper-case letters fail here, which is why check_own_server lowers the text first. For
  // example, "-a" and "a-" are refused, and "a-b" passes.
  if (label.empty() || label.size() > 63) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    if (!((c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '-')) return false;
  }
  return true;
}

// At most 253 bytes, at least two labels, each label sound, the last not digits only.
bool host_name_ok(std::string_view name) {
  if (name.size() > 253) return false;
  std::size_t labels = 0;
  std::string_view last;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    const std::string_view label = name.substr(start, dot == std::string_view::npos ? name.npos : dot - start);
    if (!host_label_ok(label)) return false;
    ++labels;
    last = label;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels >= 2 && !all_digits(last);
}

// The host of an own server's address box, once the scheme is gone: a bracketed or bare IPv6
// address in canonical form between brackets, a dotted-decimal IPv4 address, or a host name.
std::optional<std::string> own_host(std::string_view rest) {
  std::string_view inner = rest;
  if (rest.size() > 1 && rest.front() == '[' && rest.back() == ']') inner = rest.substr(1, rest.size() - 2);
  // The canonical IPv6 form is bracketed again, so a ":port" can follow it in the stored address.
  if (std::optional<std::string> v6 = os::canonical_ipv6(inner)) return "[" + *v6 + "]";
  if (parse_ipv4_address(rest)) return std::string(rest);
  if (host_name_ok(rest)) return std::string(rest);
  return std::nullopt;
}

// 1 to 5 ASCII digits (leading zeros allowed) of a value from 1 to 65535; empty means 443.
std::optional<std::uint32_t> own_port(std::string_view typed) {
  const std::string_view port = trim_unicode_space(typed);
  if (port.empty()) return default_port;
  if (port.size() > 5 || !all_digits(port)) return std::nullopt;
  std::uint32_t value = 0;
  // At most 5 digits keeps the value below 100000, so it cannot overflow. For example, "00080"
  // gives 80, while "0" and "65536" are refused.
  for (char c : port) value = value * 10 + static_cast<std::uint32_t>(c - '0');
  if (value < 1 || value > 65535) return std::nullopt;
  return value;
}

FormCheck check_workspace(std::string_view typed, std::string_view built_in_domain) {
  const std::string_view text = trim_unicode_space(typed);
  if (text.empty()) return refuse("ws_empty");
  if (workspace_domain(built_in_domain).empty()) return refuse("ws_no_base");

  std::string name;
  // A text without ".", "/" or ":" is a bare workspace name. Anything else is treated as a pasted
  // address.
  if (text.find_first_of("./:") == std::string_view::npos) {
    name = normalise_workspace_name(text);
    if (!workspace_name_ok(name)) return refuse("ws_rule");
  } else {
    // A pasted address: it must be a workspace's own address.
    const std::string lowered = ascii_lower(text);
    std::string_view rest = lowered;
    if (rest.starts_with(https_prefix)) {
      rest.remove_prefix(https_prefix.size());
    } else if (rest.find("://") != std::string_view::npos) {
      return refuse("ws_not_workspace");
    }
    // The host ends at the first path, query or fragment character.
    const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    // A port or user part in the host is refused.
    if (host.find_first_of(":@") != std::string_view::npos) return refuse("ws_not_workspace");
    // The host is rebuilt with the https prefix, so workspace_of receives a full address.
    std::optional<std::string> found = workspace_of(std::string(https_prefix) + std::string(host), built_in_domain);
    if (!found || !workspace_name_ok(*found)) return refuse("ws_not_workspace");
    name = std::move(*found);
  }

  FormCheck check;
  check.ok = true;
  // host and server are filled from name before name is moved into typed.
  check.host = workspace_host(name, built_in_domain);
  check.server = std::string(https_prefix) + check.host;
  check.typed = std::move(name);
  return check;
}

FormCheck check_own_server(std::string_view typed_host, std::string_view typed_port) {
  std::string_view trimmed = trim_unicode_space(typed_host);
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  if (trimmed.empty()) return refuse("server_empty");
  const std::string lowered = ascii_lower(trimmed);

  std::string_view rest = lowered;
  if (rest.starts_with(https_prefix)) {
    rest.remove_prefix(https_prefix.size());
    while (rest.ends_with('/')) rest.remove_suffix(1);
  } else if (rest.starts_with("http://")) {
    // Plain http gets its own code, server_https, rather than the general not-an-address refusal.
    return refuse("server_https");
  } else if (rest.find("://") != std::string_view::npos) {
    return refuse("server_not_address");
  }

  const std::optional<std::string> host = own_host(rest);
  if (!host) return refuse("server_not_address");
  const std::optional<std::uint32_t> port = own_port(typed_port);
  if (!port) return refuse("port_rule");

  FormCheck check;
  check.ok = true;
  check.typed = *port == default_port ? *host : *host + ":" + std::to_string(*port);
  check.server = std::string(https_prefix) + check.typed;
  return check;
}

}  // namespace

FormCheck check_server_form(std::string_view kind, std::string_view workspace, std::string_view host,
                            std::string_view port) {
  return check_server_form(kind, workspace, host, port, built_in_workspace_domain());
}

FormCheck check_server_form(std::string_view kind, std::string_view workspace, std::string_view host,
                            std::string_view port, std::string_view built_in_domain) {
  // Only the exact text "own" selects the own-server check.
  if (kind == "own") return check_own_server(host, port);
  return check_workspace(workspace, built_in_domain);
}

FormFields form_of(std::string_view server) { return form_of(server, built_in_workspace_domain()); }

FormFields form_of(std::string_view server, std::string_view built_in_domain) {
  FormFields fields;
  // An address that names a valid workspace fills only kind and workspace.
  if (std::optional<std::string> name = workspace_of(server, built_in_domain); name && workspace_name_ok(*name)) {
    fields.kind = "ws";
    fields.workspace = std::move(*name);
    return fields;
  }
  fields.kind = "own";
  const std::string s = ascii_lower(server_host(server));
  const std::string_view text = s;
  // For a bracketed IPv6 host, the port is taken only after a ":" with at least one more
  // character. For example, "[fe80::1]:8443" gives host "[fe80::1]" and port "8443", and
  // "[fe80::1]" alone gives port "443".
  if (const std::size_t close = text.find(']'); text.starts_with('[') && close != std::string_view::npos) {
    fields.host = std::string(text.substr(0, close + 1));
    const std::string_view after = text.substr(close + 1);
    fields.port = after.size() >= 2 && after.front() == ':' ? std::string(after.substr(1)) : "443";
    return fields;
  }
  // The last colon is used, and everything after it must be digits. For example,
  // "vpn.example.org:8443" splits in two, while "host:" keeps the whole text as the host with port
  // 443.
  if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    const std::string_view digits = text.substr(colon + 1);
    if (!digits.empty() && all_digits(digits)) {
      fields.host = std::string(text.substr(0, colon));
      fields.port = std::string(digits);
      return fields;
    }
  }
  fields.host = s;
  fields.port = "443";
  return fields;
}

}  // namespace vornik
