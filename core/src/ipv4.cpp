/*
 * Reads and writes IPv4 addresses and prefixes as text. parse_ipv4_net trims the text, splits it
 * at the first "/", reads the length and the dotted address, and hands both to masked_net, which
 * clears the host bits. The format functions write the result back so that parsing and formatting
 * round-trip. The list helpers run each text through the single parsers and keep input order.
 */
#include "ipv4.h"

#include <algorithm>

#include "text.h"

namespace vornik {
namespace {

// A length text: one or more digits, optionally after one "+", with a value of at most 255.
std::optional<unsigned> parse_length(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::nullopt;
  }
  return value;
}

std::optional<std::uint8_t> parse_octet(std::string_view text) {
  // At most three digits and no leading zero: "010" and "00" are refused while "0" passes; "256"
  // passes the digit checks and is refused by the range test.
  if (text.empty() || text.size() > 3) return std::nullopt;
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

}  // namespace

std::optional<Ipv4Address> parse_ipv4_address(std::string_view text) {
  Ipv4Address address{};
  for (std::size_t i = 0; i < address.size(); ++i) {
    const std::size_t dot = text.find('.');
    const bool last = i + 1 == address.size();
    // Exactly three dots are needed: each of the first three octets must end at a dot and the last
    // must have none, so "1.2.3" and "1.2.3.4.5" both fail.
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const std::optional<std::uint8_t> octet = parse_octet(text.substr(0, dot));
    if (!octet) return std::nullopt;
    address[i] = *octet;
    if (!last) text.remove_prefix(dot + 1);
  }
  return address;
}

std::expected<Ipv4Net, std::string> parse_ipv4_net(std::string_view text) {
  const std::string_view trimmed = trim_unicode_space(text);
  const std::size_t slash = trimmed.find('/');
  const std::string_view address_text = trimmed.substr(0, slash);
  unsigned length = 32;
  if (slash != std::string_view::npos) {
    const std::optional<unsigned> parsed = parse_length(trimmed.substr(slash + 1));
    if (!parsed) return std::unexpected(std::string(trimmed) + " is not a prefix");
    length = *parsed;
  }
  const std::optional<Ipv4Address> address = parse_ipv4_address(address_text);
  if (!address) return std::unexpected(std::string(trimmed) + " is not an IPv4 prefix");
  if (length > 32) return std::unexpected(std::string(trimmed) + " has a length past 32");

  return masked_net(*address, static_cast<std::uint8_t>(length));
}

Ipv4Net masked_net(const Ipv4Address& address, std::uint8_t length) {
  Ipv4Net net{address, length};
  for (std::size_t i = 0; i < net.address.size(); ++i) {
    const unsigned first_bit = static_cast<unsigned>(i) * 8;
    const unsigned kept = length <= first_bit ? 0 : std::min(length - first_bit, 8u);
    const auto mask = static_cast<std::uint8_t>(kept == 0 ? 0 : 0xFFu << (8 - kept));
    net.address[i] &= mask;
  }
  return net;
}

std::string display_ipv4_net(Ipv4Net net) { return format_ipv4_net(net); }

std::string format_ipv4_address(const Ipv4Address& address) {
  std::string text;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (i > 0) text += '.';
    // The uint8_t is promoted to an integer by to_string, so the octet is written as digits rather
    // than as a character.
    text += std::to_string(address[i]);
  }
  return text;
}

std::string format_ipv4_net(const Ipv4Net& net) {
  std::string text = format_ipv4_address(net.address);
  text += '/';
  text += std::to_string(net.prefix);
  return text;
}

Ipv4NetSplit split_ipv4_nets(std::span<const std::string> texts) {
  Ipv4NetSplit split;
  for (const std::string& text : texts) {
    if (std::expected<Ipv4Net, std::string> net = parse_ipv4_net(text)) {
      split.nets.push_back(*net);
    } else {
      // Failed texts are kept as given, untrimmed, while the parsed ones went through
      // parse_ipv4_net's trimming.
      split.failed.push_back(text);
    }
  }
  return split;
}

std::vector<Ipv4Address> parse_ipv4_addresses(std::span<const std::string> texts) {
  std::vector<Ipv4Address> addresses;
  for (const std::string& text : texts) {
    if (std::optional<Ipv4Address> address = parse_ipv4_address(text)) addresses.push_back(*address);
  }
  return addresses;
}

}  // namespace vornik
