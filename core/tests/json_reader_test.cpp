/*
 * Checks the JSON reader against fixed expectations and against nlohmann::json as an independent
 * judge. Refusals name a syntax fault, with a line counted from 1 and a column counted in bytes
 * from 0. Nesting stops at 127 levels. describe words found values the way the refusals quote
 * them. Objects keep members in input order with duplicates, and every value records where it
 * began and ended. parse_tagged pulls a tag word out of an object or the head of an array and
 * matches it against a word list.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>
#include <string>
#include <vector>

#include "json/parse.h"
#include "json/value.h"

namespace vornik::json {
namespace {

// A text and what the reader should give for it, either a refusal or a description.
struct Case {
  std::string text;
  std::string expected;
};

// Returns "(read)" on success, so a case that expects a refusal fails with a visible text.
std::string refusal(const std::string& text) {
  auto value = parse(text);
  if (value) return "(read)";
  return value.error();
}

TEST(JsonReader, RefusesMalformedTextInTheReadersWords) {
  // 128 opening brackets, one past the deepest nesting taken, so the refusal comes at the 128th
  // byte.
  const std::string deep_open(128, '[');
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"[,1]", "expected value at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"fals", "EOF while parsing a value at line 1 column 4"},
      {"trUe", "expected ident at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"]", "expected value at line 1 column 1"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800", "EOF while parsing a string at line 1 column 7"},
      {std::string("\"a\x01\""), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {std::string("\"a\tb\""), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"[" + std::string(400, '9') + "]", "number out of range at line 1 column 401"},
      {"+1", "expected value at line 1 column 1"},
      {deep_open, "recursion limit exceeded at line 1 column 128"},
      {"\n\n  x", "expected value at line 3 column 3"},
      {"[1,\n2 3]", "expected `,` or `]` at line 2 column 3"},
      {"[1,\r\n 2 3]", "expected `,` or `]` at line 2 column 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.text), c.expected) << c.text;
}

TEST(JsonReader, TakesNestingUpTo127Levels) {
  const std::string arrays = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(arrays).has_value());
  std::string objects;
  for (int i = 0; i < 127; ++i) objects += "{\"a\":";
  objects += "1" + std::string(127, '}');
  EXPECT_TRUE(parse(objects).has_value());
  // Wrapping once more makes 128 levels. The wrapper and 126 inner prefixes take 5 bytes each, 635
  // in all, so the refused brace is byte 636.
  EXPECT_EQ(refusal("{\"a\":" + objects + "}"), "recursion limit exceeded at line 1 column 636");
}

TEST(JsonReader, DescribesFoundValuesInTheReadersWords) {
  // Integers stay integers within the unsigned and signed 64-bit ranges and become floating point
  // past them, and "-0" is floating point. Whole floats such as 100.0 carry ".0", while 1E21 is
  // written as 1e21. Underflow keeps the sign, giving 0.0 or -0.0. Quoted strings are cut at 100
  // characters with each escape counted as one, so 99 "x" plus "\n" fill the quote.
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"7", "integer `7`"},
      {"-7", "integer `-7`"},
      {"0", "integer `0`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"18446744073709551616", "floating point `1.8446744073709552e19`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"-9223372036854775809", "floating point `-9.223372036854776e18`"},
      {"-0", "floating point `-0.0`"},
      {"1.5", "floating point `1.5`"},
      {"1e2", "floating point `100.0`"},
      {"7.0", "floating point `7.0`"},
      {"1E21", "floating point `1e21`"},
      {"0.00001", "floating point `0.00001`"},
      {"1.5e-7", "floating point `1.5e-7`"},
      {"123456789.125", "floating point `123456789.125`"},
      {"1e-400", "floating point `0.0`"},
      {"-1e-400", "floating point `-0.0`"},
      {"\"x\"", "string \"x\""},
      {"\"\"", "string \"\""},
      {"\"a\\\"b\\\\c\\n\\t\\r\\u0000\\u001b\\u007f\"", "string \"a\\\"b\\\\c\\n\\t\\r\\0\\u{1b}\\u{7f}\""},
      {"\"d\\u00e9j\\u00e0 \\ud83d\\ude00\"", "string \"d\xc3\xa9j\xc3\xa0 \xf0\x9f\x98\x80\""},
      // A long string found is shown by its first 100 characters, each escape counting as one.
      {"\"" + std::string(100, 'x') + "\"", "string \"" + std::string(100, 'x') + "\""},
      {"\"" + std::string(1'000'000, 'x') + "\"", "string \"" + std::string(100, 'x') + "...\""},
      {"\"" + std::string(99, 'x') + "\\n\\u00e9tail\"", "string \"" + std::string(99, 'x') + "\\n...\""},
      {"[]", "sequence"},
      {"[1,2]", "sequence"},
      {"{}", "map"},
      {"{\"a\":1}", "map"},
  };
  for (const Case& c : cases) {
    auto value = parse(c.text);
    ASSERT_TRUE(value.has_value()) << c.text << ": " << value.error();
    EXPECT_EQ(describe(*value), c.expected) << c.text;
  }
}

// Both extreme integers come back exact, the repeated key "b" is kept twice in its places, and the
// escapes become é and a plain slash.
TEST(JsonReader, KeepsIntegersExactlyAndMembersInInputOrderWithDuplicates) {
  auto value = parse(R"( {"b":18446744073709551615,"a":-9223372036854775808,"b":"\u00e9\/"} )");
  ASSERT_TRUE(value.has_value()) << value.error();
  const Object& members = *value->as_object();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "b");
  EXPECT_EQ(*members[0].value.as_u64(), 18446744073709551615ull);
  EXPECT_EQ(members[1].key, "a");
  EXPECT_EQ(*members[1].value.as_i64(), INT64_MIN);
  EXPECT_EQ(members[2].key, "b");
  EXPECT_EQ(*members[2].value.as_string(), "\xc3\xa9/");
}

TEST(JsonReader, RemembersWhereEachValueBeganAndEnded) {
  auto value = parse("{\"a\" : [1,\n  true] }");
  ASSERT_TRUE(value.has_value());
  const Member& a = value->as_object()->front();
  EXPECT_EQ(a.key_end, (Place{1, 5}));
  EXPECT_EQ(a.value.start, (Place{1, 7}));
  EXPECT_EQ(a.value.end, (Place{2, 7}));
  const Value& flag = a.value.as_array()->back();
  EXPECT_EQ(flag.start, (Place{2, 2}));
  EXPECT_EQ(flag.end, (Place{2, 6}));
  EXPECT_EQ(value->end, (Place{2, 9}));
}

// The reader's syntax refusals, each followed by its place.
const std::regex placed_refusal(
    "(EOF while parsing a (value|list|string)|EOF while parsing an object|expected `:`|expected `,` or `\\]`|"
    "expected `,` or `\\}`|expected ident|expected value|invalid escape|invalid number|number out of range|"
    "invalid unicode code point|control character \\(\\\\u0000-\\\\u001F\\) found while parsing a string|"
    "key must be a string|lone leading surrogate in hex escape|trailing comma|trailing characters|"
    "unexpected end of hex escape) at line ([0-9]+) column ([0-9]+)");

// Whether the reader's kind of value is the same as another, independent reader's.
bool same_kind(const Value& value, const nlohmann::json& other) {
  // Every kind not matched above counts as a match for any nlohmann number, integer or float
  // alike.
  if (value.is_object()) return other.is_object();
  if (value.is_array()) return other.is_array();
  if (value.is_string()) return other.is_string();
  if (value.is_bool()) return other.is_boolean();
  if (value.is_null()) return other.is_null();
  return other.is_number();
}

// What the reader promises for any text: a value exactly when the text is one JSON value between
// blanks (as an independent reader judges it), and otherwise one of its syntax refusals with a
// place inside the text.
void expect_value_or_placed_refusal(const std::string& text) {
  // Names the text in every failure that follows.
  SCOPED_TRACE(::testing::PrintToString(text));
  auto value = parse(text);
  // nlohmann's accept is the judge of whether the text is one JSON value.
  const bool json = nlohmann::json::accept(text);
  ASSERT_EQ(value.has_value(), json) << (value ? std::string("(read)") : value.error());
  if (value) {
    EXPECT_TRUE(same_kind(*value, nlohmann::json::parse(text)));
    return;
  }
  std::smatch match;
  ASSERT_TRUE(std::regex_match(value.error(), match, placed_refusal)) << value.error();
  // Groups 3 and 4 hold the line and the column, because group 2 is the inner choice of value,
  // list or string.
  const std::size_t line = std::stoul(match[3].str());
  const std::size_t column = std::stoul(match[4].str());
  // Lines are counted from 1 and columns from 0 in bytes; the place never lies past the text.
  std::vector<std::size_t> line_lengths{0};
  for (char c : text) {
    if (c == '\n') {
      line_lengths.push_back(0);
    } else {
      ++line_lengths.back();
    }
  }
  ASSERT_GE(line, 1u) << value.error();
  ASSERT_LE(line, line_lengths.size()) << value.error();
  EXPECT_LE(column, line_lengths[line - 1]) << value.error();
}

// Covers all 256 single bytes and every ordered triple of the 21 listed bytes, 9,261 texts.
TEST(JsonReader, EveryShortTextGivesAValueOrAPlacedRefusal) {
  // Every single byte and every triple of a few interesting bytes.
  const std::string interesting = "{}[]\":,\\u0e-+.\x01\x80\xff tfn";
  for (int b = 0; b < 256; ++b) expect_value_or_placed_refusal(std::string(1, static_cast<char>(b)));
  for (char x : interesting)
    for (char y : interesting)
      for (char z : interesting) expect_value_or_placed_refusal(std::string{x, y, z});
}

TEST(JsonValue, TakesOverAValueFromInsideItself) {
  auto value = parse(R"([["inner text that is long enough to live on the heap"],2])");
  ASSERT_TRUE(value.has_value());
  // The assignment below moves from storage the target itself owns. The test checks that the inner
  // array and its long string survive.
  Value& first = std::get<Array>(value->data)[0];
  *value = std::move(first);
  ASSERT_TRUE(value->is_array());
  EXPECT_EQ(*value->as_array()->at(0).as_string(), "inner text that is long enough to live on the heap");
}

// A trailing carriage return and line feed count as blanks, like the leading space and tab.
TEST(JsonReader, ReadsTheLineWithItsEndingLineFeedAsBlank) {
  auto value = parse(" \t{\"op\":\"status\"}\r\n");
  ASSERT_TRUE(value.has_value());
  EXPECT_TRUE(value->is_object());
}

TEST(JsonTaggedReader, TakesTheTagOutAndHoldsTheRest) {
  static constexpr std::string_view words[] = {"first", "second"};
  // The tag key, the variant words whose position gives the index, and the phrase used when the
  // text is not an object or an array.
  const TagSpec spec{"kind", words, "internally tagged enum Thing"};
  // Once "kind" is taken out, the rest keeps x and y in their order, with y second.
  auto object = parse_tagged(R"({"x":1,"kind":"second","y":[true]})", spec);
  ASSERT_TRUE(object.has_value()) << object.error();
  EXPECT_EQ(object->variant, 1u);
  ASSERT_EQ(object->rest.as_object()->size(), 2u);
  EXPECT_EQ(object->rest.as_object()->at(1).key, "y");

  // In an array the first element is the tag, and the rest holds the other two.
  auto array = parse_tagged(R"(["first",1,"a"])", spec);
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(array->variant, 0u);
  EXPECT_EQ(array->rest.as_array()->size(), 2u);

  // The tag is judged as soon as it is read, so "nope" is refused before the garbage after it, and
  // a repeated key is caught at the second one. A long unknown word is quoted by its first 100
  // characters. A type refusal points just past the value, so "null " gives column 4. Nesting
  // counts the outer object: after its 5 bytes, the 127th bracket is level 128 and byte 132.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"5", "invalid type: integer `5`, expected internally tagged enum Thing at line 1 column 1"},
      {"\"first\"", "invalid type: string \"first\", expected internally tagged enum Thing at line 1 column 7"},
      {"null ", "invalid type: null, expected internally tagged enum Thing at line 1 column 4"},
      {"{}", "missing field `kind` at line 1 column 2"},
      {"[]", "missing field `kind` at line 1 column 2"},
      {"[ ]", "missing field `kind` at line 1 column 3"},
      {"{\"kind\":\"First\"}", "unknown variant `First`, expected `first` or `second` at line 1 column 15"},
      {"{\"kind\":7}", "invalid type: integer `7`, expected variant identifier at line 1 column 9"},
      {"{\"kind\":[1,", "invalid type: sequence, expected variant identifier at line 1 column 8"},
      {"{\"kind\":{", "invalid type: map, expected variant identifier at line 1 column 8"},
      {"{\"kind\":\"first\",\"kind\" :", "duplicate field `kind` at line 1 column 23"},
      {"{\"kind\":\"nope\" garbage", "unknown variant `nope`, expected `first` or `second` at line 1 column 14"},
      {"{\"kind\":\"" + std::string(5000, 'n') + "\"}",
       "unknown variant `" + std::string(100, 'n') + "...`, expected `first` or `second` at line 1 column 5010"},
      {"{\"kind\":\"first\"} x", "trailing characters at line 1 column 18"},
      {"{\"kind\":\"first\",}", "trailing comma at line 1 column 17"},
      {"[\"first\",]", "trailing comma at line 1 column 10"},
      {"[\"first\"", "EOF while parsing a list at line 1 column 8"},
      {"[7]", "invalid type: integer `7`, expected variant identifier at line 1 column 2"},
      {"{\"a\":" + std::string(127, '['), "recursion limit exceeded at line 1 column 132"},
  };
  for (const Case& c : cases) {
    auto tagged = parse_tagged(c.text, spec);
    EXPECT_EQ(tagged ? std::string("(read)") : tagged.error(), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace vornik::json
