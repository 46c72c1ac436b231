#include "tunnel/network_names.h"

#include <fmt/format.h>

#include <algorithm>
#include <locale>

namespace vornik {
namespace {

// Digits in groups of three with a comma between them, whatever the process's own locale.
struct CommaGroups : std::numpunct<char> {
  char do_thousands_sep() const override { return ','; }
  std::string do_grouping() const override { return "\3"; }
};

std::string with_thousands(std::size_t count) {
  static const std::locale grouped(std::locale::classic(), new CommaGroups);
  return fmt::format(grouped, "{:L}", count);
}

}  // namespace

std::string name_networks(std::span<const Ipv4Net> networks) {
  std::string named;
  const std::size_t shown = std::min(networks.size(), named_networks_at_most);
  for (std::size_t i = 0; i < shown; ++i) named += (i == 0 ? "" : ", ") + format_ipv4_net(networks[i]);
  if (networks.size() > shown) named += " and " + with_thousands(networks.size() - shown) + " more";
  return named;
}

}  // namespace vornik
