// Sentences that name networks stay short whatever the profile holds.

#include "tunnel/network_names.h"

#include <gtest/gtest.h>

#include <vector>

namespace vornik {
namespace {

// `count` distinct /30 networks under 10.0.0.0/8, in order.
std::vector<Ipv4Net> networks(std::size_t count) {
  std::vector<Ipv4Net> out;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(Ipv4Net{{10, static_cast<std::uint8_t>(i >> 14), static_cast<std::uint8_t>((i >> 6) & 0xFF),
                           static_cast<std::uint8_t>((i & 0x3F) << 2)},
                          30});
  }
  return out;
}

const std::string first_ten =
    "10.0.0.0/30, 10.0.0.4/30, 10.0.0.8/30, 10.0.0.12/30, 10.0.0.16/30, 10.0.0.20/30, 10.0.0.24/30, "
    "10.0.0.28/30, 10.0.0.32/30, 10.0.0.36/30";

// Only the first ten are named, and the rest are counted with thousands separators: 1,010 networks
// end in "and 1,000 more".
TEST(NameNetworks, TheFirstTenAreNamedAndTheRestCounted) {
  const struct {
    std::size_t count;
    std::string named;
  } cases[] = {
      {0, ""},
      {1, "10.0.0.0/30"},
      {2, "10.0.0.0/30, 10.0.0.4/30"},
      {10, first_ten},
      {11, first_ten + " and 1 more"},
      {1'009, first_ten + " and 999 more"},
      {1'010, first_ten + " and 1,000 more"},
      {100'000, first_ten + " and 99,990 more"},
      {1'234'577, first_ten + " and 1,234,567 more"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(name_networks(networks(c.count)), c.named);
  }
}

TEST(NameNetworks, TheLongestNetworksStillMakeAShortSentence) {
  const std::vector<Ipv4Net> longest(100'000, Ipv4Net{{255, 255, 255, 255}, 32});
  EXPECT_LE(name_networks(longest).size(), 250u) << name_networks(longest);
}

}  // namespace
}  // namespace vornik
