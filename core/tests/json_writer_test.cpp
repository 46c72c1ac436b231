/*
 * Tests Writer, which appends compact JSON to a std::string it is given. The tests cover which
 * characters a string escapes, how separators follow from the order of calls alone, that parse
 * reads a written string back unchanged, and that the output grows inside the caller's string.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/parse.h"
#include "json/write.h"

namespace vornik::json {
namespace {

// Writes one string into a fresh buffer, so the result is just the quoted text.
std::string written(std::string_view text) {
  std::string out;
  Writer(out).string(text);
  return out;
}

TEST(JsonWriter, EscapesOnlyTheQuotationMarkTheBackslashAndControlCharacters) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"/", R"("/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x0b\x0e\x1f", 5), R"("\u0000\u0001\u000b\u000e\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"d\xc3\xa9j\xc3\xa0 \xf0\x9f\x98\x80", "\"d\xc3\xa9j\xc3\xa0 \xf0\x9f\x98\x80\""},
      {"\xe2\x80\xa8", "\"\xe2\x80\xa8\""},
  };
  for (const Case& c : cases) EXPECT_EQ(written(c.text), c.expected);
}

// The caller never writes a comma or colon: the writer places them from the sequence of begin, key
// and value calls, and empty containers come out as {} and [].
TEST(JsonWriter, WritesCompactlyWithCommasBetweenMembersAndElements) {
  std::string out;
  Writer w(out);
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.number(std::uint64_t{18446744073709551615ull});
  w.number(std::int64_t{-9223372036854775807 - 1});
  w.boolean(true);
  w.null();
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.end_array();
  w.key("b\n");
  w.string("x");
  w.end_object();
  EXPECT_EQ(out, R"({"a":[18446744073709551615,-9223372036854775808,true,null,{},[]],"b\n":"x"})");
}

TEST(JsonWriter, WrittenStringsReadBackEqual) {
  std::string all;
  // All 128 ASCII bytes, NUL and every control included, followed by a two-byte and a four-byte
  // character.
  for (int b = 0; b < 128; ++b) all += static_cast<char>(b);
  all += "\xc3\xa9\xf0\x9f\x98\x80";
  auto back = parse(written(all));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back->as_string(), all);
}

TEST(JsonWriter, GrowsItsBufferWithoutLeavingTheOldOneBehind) {
  std::string out;
  out.reserve(4);
  Writer w(out);
  w.string(std::string(1000, 's'));
  // 1000 characters plus the two quotation marks give 1002, well past the 4 reserved, all in the
  // same string.
  EXPECT_EQ(out.size(), 1002u);
  EXPECT_GE(out.capacity(), 1002u);
}

}  // namespace
}  // namespace vornik::json
