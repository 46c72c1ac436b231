/*
 * Checks the IPv4 prefix reader. It trims Unicode white space, takes an optional slash length (32
 * when missing), clears the host bits, and refuses with a sentence quoting the trimmed text. The
 * tests also pin down how prefixes sort, and how the list helpers keep good entries and set aside
 * or drop the rest.
 */
#include "ipv4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vornik {
namespace {

// Builds an expected prefix directly, with its address bits taken as given.
Ipv4Net net(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint8_t prefix) {
  return Ipv4Net{{a, b, c, d}, prefix};
}

TEST(ParseIpv4Net, ClearsHostBitsAndReadsTheLength) {
  struct Case {
    std::string_view text;
    std::string_view written;
  };
  // The length takes a plus sign and leading zeros ("+8", "008"), though octets do not. Host bits
  // are cleared: 255 under /25 keeps only its top bit, giving 128, and 77 under /31 loses its low
  // bit, giving 76.
  const Case cases[] = {
      {"  10.1.2.3/16 \t", "10.1.0.0/16"},
      {"10.1.2.3", "10.1.2.3/32"},
      {"10.1.2.3/0", "0.0.0.0/0"},
      {"10.1.2.3/+8", "10.0.0.0/8"},
      {"10.1.2.3/008", "10.0.0.0/8"},
      {"192.168.1.7/24", "192.168.1.0/24"},
      {"192.0.2.255/25", "192.0.2.128/25"},
      {"203.0.113.77/31", "203.0.113.76/31"},
      {"255.255.255.255/1", "128.0.0.0/1"},
      {"0.0.0.0/32", "0.0.0.0/32"},
      {"\u00A010.0.0.1\u3000", "10.0.0.1/32"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_ipv4_net(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(format_ipv4_net(*parsed), c.written);
    EXPECT_EQ(display_ipv4_net(*parsed), c.written);
  }
  EXPECT_EQ(parse_ipv4_net("10.1.2.3/16"), net(10, 1, 0, 0, 16));
}

TEST(ParseIpv4Net, RefusesWithTheTrimmedTextInEachSentence) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {" 10.1.2.3/ ", "10.1.2.3/ is not a prefix"},
      {"10.1.2.3/+", "10.1.2.3/+ is not a prefix"},
      {"10.1.2.3/-1", "10.1.2.3/-1 is not a prefix"},
      {"10.1.2.3/x", "10.1.2.3/x is not a prefix"},
      {"10.1.2.3/256", "10.1.2.3/256 is not a prefix"},
      {"10.1.2.3/++8", "10.1.2.3/++8 is not a prefix"},
      {"10.1.2.3/8/8", "10.1.2.3/8/8 is not a prefix"},
      {"10.1.2.3/ 8", "10.1.2.3/ 8 is not a prefix"},
      {"x/256", "x/256 is not a prefix"},  // the length is tested before the address
      {"10.1.2.3/33", "10.1.2.3/33 has a length past 32"},
      {"10.1.2.3/255", "10.1.2.3/255 has a length past 32"},
      {"10.1.2.300/33", "10.1.2.300/33 is not an IPv4 prefix"},
      {"010.1.2.3/8", "010.1.2.3/8 is not an IPv4 prefix"},
      {"10.1.2/8", "10.1.2/8 is not an IPv4 prefix"},
      {"10.1.2.3.4", "10.1.2.3.4 is not an IPv4 prefix"},
      {"10.1.2.", "10.1.2. is not an IPv4 prefix"},
      {"10..2.3", "10..2.3 is not an IPv4 prefix"},
      {"+10.1.2.3", "+10.1.2.3 is not an IPv4 prefix"},
      {"10.1.2.3 /8", "10.1.2.3 /8 is not an IPv4 prefix"},
      {"", " is not an IPv4 prefix"},
      {"{}", "{} is not an IPv4 prefix"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_ipv4_net(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error);
  }
}

TEST(ParseIpv4Net, ATextHoldingANulIsRefusedWhereverTheNulStands) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string error;
  };
  // The s suffix keeps control bytes inside the literals. Such bytes before the slash spoil the
  // address and bytes after it spoil the length, while outer blanks are still trimmed from the
  // sentence.
  const Case cases[] = {
      {"10.1.2.3\0"s, "10.1.2.3\0 is not an IPv4 prefix"s},
      {"10.1.2.3\0junk"s, "10.1.2.3\0junk is not an IPv4 prefix"s},
      {"\010.1.2.3/8"s, "\010.1.2.3/8 is not an IPv4 prefix"s},
      {"10.1\0.2.3/8"s, "10.1\0.2.3/8 is not an IPv4 prefix"s},
      {"10.1.2.3\0/8"s, "10.1.2.3\0/8 is not an IPv4 prefix"s},
      {"10.1.2.3/8\0"s, "10.1.2.3/8\0 is not a prefix"s},
      {"10.1.2.3/\08"s, "10.1.2.3/\08 is not a prefix"s},
      {" 10.1.2.3/8\0 "s, "10.1.2.3/8\0 is not a prefix"s},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_ipv4_net(c.text);
    ASSERT_FALSE(parsed) << c.error;
    EXPECT_EQ(parsed.error(), c.error);
    EXPECT_FALSE(parse_ipv4_address(c.text).has_value()) << c.error;
  }
  // The list helpers refuse such texts too, keeping no net and no address.
  EXPECT_TRUE(split_ipv4_nets(std::vector<std::string>{"10.1.0.0/16\0x"s}).nets.empty());
  EXPECT_TRUE(parse_ipv4_addresses(std::vector<std::string>{"192.0.2.53\0"s, "\0192.0.2.53"s}).empty());
}

TEST(Ipv4NetOrder, AddressAsANumberThenShorterPrefixFirst) {
  std::vector<Ipv4Net> nets = {net(10, 0, 0, 1, 32), net(10, 0, 0, 0, 16), net(9, 255, 255, 255, 32),
                               net(10, 0, 0, 0, 8), net(1, 2, 3, 4, 32), net(128, 0, 0, 0, 1)};
  std::sort(nets.begin(), nets.end());
  const std::vector<Ipv4Net> expected = {net(1, 2, 3, 4, 32),  net(9, 255, 255, 255, 32),
                                         net(10, 0, 0, 0, 8),  net(10, 0, 0, 0, 16),
                                         net(10, 0, 0, 1, 32), net(128, 0, 0, 0, 1)};
  EXPECT_EQ(nets, expected);
  EXPECT_NE(net(10, 0, 0, 0, 8), net(10, 0, 0, 0, 16));
}

TEST(SplitIpv4Nets, KeepsInputOrderAndTheFailedTextsUnchanged) {
  const std::vector<std::string> texts = {"10.0.0.0/8", "x", "192.168.1.7/24", " bad ", " 10.9.0.0/16"};
  const Ipv4NetSplit split = split_ipv4_nets(texts);
  EXPECT_EQ(split.nets, (std::vector<Ipv4Net>{net(10, 0, 0, 0, 8), net(192, 168, 1, 0, 24),
                                              net(10, 9, 0, 0, 16)}));
  EXPECT_EQ(split.failed, (std::vector<std::string>{"x", " bad "}));
  EXPECT_EQ(split_ipv4_nets({}), Ipv4NetSplit{});
}

// Only bare addresses are kept, with no trimming: the blank-edged copies, the prefix, the name and
// the leading-zero octet are all skipped.
TEST(ParseIpv4Addresses, SkipsEverythingButBareAddresses) {
  const std::vector<std::string> texts = {" 1.1.1.1", "1.1.1.1", "10.0.0.0/8", "dns.example",
                                          "192.0.2.53", "01.1.1.1", "1.1.1.1 "};
  EXPECT_EQ(parse_ipv4_addresses(texts),
            (std::vector<Ipv4Address>{{1, 1, 1, 1}, {192, 0, 2, 53}}));
}

}  // namespace
}  // namespace vornik
