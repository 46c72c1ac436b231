/*
 * Tests the table-driven JSON reading and writing of records. Each record type here registers its
 * members through a json_table overload picked by a tag argument, and an enum registers its words
 * through json_words. Writing gives an object whose members follow the table's order; reading
 * takes that object with members in any order, or an array holding them by position unless the
 * table turns the array form off. Refusals are compared as whole messages: json::read works on
 * text and adds a line and column, json::read_held works on an already parsed value and adds none.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

// Records declared here only to exercise the table machinery on every kind of member.
namespace vornik::json_test {

// The order of the enumerators must match the order of the words in json_words, since a value and
// its word are tied by position; "light_green" is written and read as is, while "Red" is refused.
enum class Colour { red, light_green };

struct Inner {
  std::string name;
  std::uint16_t port = 0;
  friend bool operator==(const Inner&, const Inner&) = default;
};

// Has one member of every kind the tables handle; its table order is both the written order and
// the position each member takes in the array form.
struct Outer {
  std::uint32_t version = 0;
  std::vector<Inner> inners;
  std::string label;
  bool on = false;
  // Written as a JSON object of strings sorted by key; on reading, a repeated key keeps its last
  // value.
  json::TextMap args;
  // Written as null while empty and as a nested Inner object otherwise.
  std::optional<Inner> extra;
  Colour colour = Colour::red;
  // Written as a plain JSON string; a token that is absent from the input reads back empty.
  Secret token;
  std::int64_t age = 0;
  std::uint64_t bytes = 0;
  std::vector<std::string> names;
  friend bool operator==(const Outer&, const Outer&) = default;
};

// Has a single field, so the length refusals can show the singular "element" next to the plural
// "elements in sequence".
struct Single {
  bool on = false;
};

// Read only from an object, since its table turns the array form off.
struct Closed {
  std::string id;
  friend bool operator==(const Closed&, const Closed&) = default;
};

// Its middle member is omittable, so the object form may leave "where" out while the array form
// still needs three elements.
struct Sparse {
  std::string name;
  std::optional<std::string> where;
  std::uint16_t port = 0;
  friend bool operator==(const Sparse&, const Sparse&) = default;
};

// Texts from outside with a bound of 4 characters each.
struct Bounded {
  std::string name;
  Secret token;
  std::vector<std::string> names;
  friend bool operator==(const Bounded&, const Bounded&) = default;
};

// The span views a static array, so the words outlive the call; index i is the word of enumerator
// i.
std::span<const std::string_view> json_words(json::tag<Colour>) {
  static constexpr std::string_view words[] = {"red", "light_green"};
  return words;
}

// Each table is a function-local static, built once on first use and returned by reference from
// every later call.
const json::Record<Inner>& json_table(json::tag<Inner>) {
  static const json::Record<Inner> table{
      .description = "struct Inner",
      .fields = {json::field<&Inner::name>("name"), json::field<&Inner::port>("port")}};
  return table;
}

// Only label and on lack json::defaulted, so {"label":"x","on":true} is the smallest readable
// Outer; a defaulted member that is absent keeps the value it is initialised with.
const json::Record<Outer>& json_table(json::tag<Outer>) {
  static const json::Record<Outer> table{
      .description = "struct Outer",
      .fields = {
          json::field<&Outer::version>("version", json::defaulted),
          json::field<&Outer::inners>("inners", json::defaulted),
          json::field<&Outer::label>("label"),
          json::field<&Outer::on>("on"),
          json::field<&Outer::args>("args", json::defaulted),
          json::field<&Outer::extra>("extra", json::defaulted),
          json::field<&Outer::colour>("colour", json::defaulted),
          json::field<&Outer::token>("token", json::defaulted),
          json::field<&Outer::age>("age", json::defaulted),
          json::field<&Outer::bytes>("bytes", json::defaulted),
          json::field<&Outer::names>("names", json::defaulted),
      }};
  return table;
}

const json::Record<Single>& json_table(json::tag<Single>) {
  static const json::Record<Single> table{.description = "struct Single", .fields = {json::field<&Single::on>("on")}};
  return table;
}

// array_form = false is what makes a held ["x"] fail with "invalid type: sequence".
const json::Record<Closed>& json_table(json::tag<Closed>) {
  static const json::Record<Closed> table{
      .description = "struct Closed", .fields = {json::field<&Closed::id>("id")}, .array_form = false};
  return table;
}

// omittable_field leaves "where" out of the written object while it is std::nullopt, and reading
// accepts it absent, null or a string.
const json::Record<Sparse>& json_table(json::tag<Sparse>) {
  static const json::Record<Sparse> table{
      .description = "struct Sparse",
      .fields = {json::field<&Sparse::name>("name"), json::omittable_field<&Sparse::where>("where"),
                 json::field<&Sparse::port>("port")}};
  return table;
}

// The bound 4 counts characters and applies alike to a plain string, a Secret and each element of
// a vector, in both forms and in held reads.
const json::Record<Bounded>& json_table(json::tag<Bounded>) {
  static const json::Record<Bounded> table{
      .description = "struct Bounded",
      .fields = {json::bounded_field<&Bounded::name, 4>("name"),
                 json::bounded_field<&Bounded::token, 4>("token", json::defaulted),
                 json::bounded_field<&Bounded::names, 4>("names", json::defaulted)}};
  return table;
}

namespace {

// A text to read and the exact refusal it should give.
struct Case {
  std::string text;
  std::string expected;
};

// Reads straight from text, so a refusal carries its line and column.
template <class T>
std::string document_refusal(const std::string& text) {
  auto read = json::read<T>(text);
  return read ? std::string("(read)") : read.error();
}

// A syntax error gets the prefix "(syntax) " so it cannot pass for a read refusal; read_held then
// works on the parsed value and reports no place.
template <class T>
std::string held_refusal(const std::string& text) {
  auto value = json::parse(text);
  if (!value) return "(syntax) " + value.error();
  auto read = json::read_held<T>(*value);
  return read ? std::string("(read)") : read.error();
}

// Pushes the numbers to an edge: u32 and u64 at their maxima, i64 at -1. A quote inside a name is
// escaped, empty strings are kept, the args keys come out in byte order ("Z" before "name" before
// "ws") whatever order they were given in, and an empty optional is written as null.
TEST(JsonRecord, WritesEveryMemberInDeclarationOrderAndMapsByKey) {
  Outer outer;
  outer.version = 4294967295u;
  outer.inners = {{"a", 1}, {"b\"", 65535}};
  outer.label = "";
  outer.args = {{"ws", "1"}, {"name", "2"}, {"Z", "3"}};
  outer.colour = Colour::light_green;
  outer.token = Secret(std::string_view("t0k"));
  outer.age = -1;
  outer.bytes = 18446744073709551615ull;
  outer.names = {"x", ""};
  EXPECT_EQ(json::write_text(outer),
            R"({"version":4294967295,"inners":[{"name":"a","port":1},{"name":"b\"","port":65535}],"label":"",)"
            R"("on":false,"args":{"Z":"3","name":"2","ws":"1"},"extra":null,"colour":"light_green","token":"t0k",)"
            R"("age":-1,"bytes":18446744073709551615,"names":["x",""]})");
  // The second write checks an empty map as {} and a present optional as an object, then reads the
  // text back and requires a record equal to the source.
  outer.extra = Inner{"e", 2};
  outer.args.clear();
  const std::string text = json::write_text(outer);
  EXPECT_NE(text.find(R"("args":{},"extra":{"name":"e","port":2})"), std::string::npos) << text;
  auto back = json::read<Outer>(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, outer);
}

// The unknown member "x" holds nested arrays, objects and a large float and is skipped whole, like
// "unknown"; every absent defaulted member keeps its initial value.
TEST(JsonRecord, ReadsObjectsInAnyOrderSkippingUnknownMembersAndDefaultingAbsentOnes) {
  auto read = json::read<Outer>(
      R"({"x":{"deep":[[{"a":null}],1.5e300]},"on":true,"label":"l","args":{"k":"1","k":"2"},"extra":null,"unknown":"on"})");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_TRUE(read->on);
  EXPECT_EQ(read->label, "l");
  EXPECT_EQ(read->version, 0u);
  EXPECT_TRUE(read->inners.empty());
  EXPECT_EQ(read->args, (json::TextMap{{"k", "2"}}));
  EXPECT_FALSE(read->extra.has_value());
  EXPECT_EQ(read->colour, Colour::red);
  EXPECT_TRUE(read->token.empty());
}

// Seven elements fill version through colour by position, inners in Inner's array form and extra
// in its object form; token, age, bytes and names are left out and take their defaults.
TEST(JsonRecord, ReadsTheArrayFormWithDefaultsUpToTheFirstMissingRequiredMember) {
  auto read = json::read<Outer>(R"([7,[["n",5]],"l",true,{},{"name":"e","port":3},"light_green"])");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->version, 7u);
  EXPECT_EQ(read->inners, (std::vector<Inner>{{"n", 5}}));
  EXPECT_EQ(read->extra, (Inner{"e", 3}));
  EXPECT_EQ(read->colour, Colour::light_green);
  EXPECT_EQ(read->age, 0);
}

// Columns count from 1 and point at the last character read when the fault is found: {"label":"x"}
// has 13 characters, so the missing on is reported at its closing brace, column 13. A short array
// form reports as its length the position of the first missing required member: [] stops at label,
// position 2, and [1,[],"l"] stops at on, position 3. Inside a document, an Inner array that is
// too long is refused as trailing characters.
TEST(JsonRecord, RefusesADocumentWithThePlaceOfTheFault) {
  const Case cases[] = {
      {"5", "invalid type: integer `5`, expected struct Outer at line 1 column 1"},
      {" [1,2", "EOF while parsing a list at line 1 column 5"},
      {R"({"label":"x","on":true,"label":"y"})", "duplicate field `label` at line 1 column 30"},
      {R"({"label":"x"})", "missing field `on` at line 1 column 13"},
      {"{\"on\":true\n}", "missing field `label` at line 2 column 1"},
      {R"({"label":null,"on":true})", "invalid type: null, expected a string at line 1 column 13"},
      {R"({"label":"x","on":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 23"},
      {R"({"label":"x","on":true,"version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 35"},
      {R"({"label":"x","on":true,"version":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 43"},
      {R"({"label":"x","on":true,"version":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 36"},
      {R"({"label":"x","on":true,"version":[1]})", "invalid type: sequence, expected u32 at line 1 column 33"},
      {R"({"label":"x","on":true,"age":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 48"},
      {R"({"label":"x","on":true,"age":"1"})", "invalid type: string \"1\", expected i64 at line 1 column 32"},
      {R"({"label":"x","on":true,"bytes":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 33"},
      {R"({"label":"x","on":true,"inners":{}})", "invalid type: map, expected a sequence at line 1 column 32"},
      {R"({"label":"x","on":true,"inners":[5]})", "invalid type: integer `5`, expected struct Inner at line 1 column 34"},
      {R"({"label":"x","on":true,"inners":[{"name":"a"}]})", "missing field `port` at line 1 column 45"},
      {R"({"label":"x","on":true,"inners":[{"name":"a","port":70000}]})",
       "invalid value: integer `70000`, expected u16 at line 1 column 57"},
      {R"({"label":"x","on":true,"inners":[["a"]]})",
       "invalid length 1, expected struct Inner with 2 elements at line 1 column 38"},
      {R"({"label":"x","on":true,"inners":[["a",1,2]]})", "trailing characters at line 1 column 41"},
      {R"({"label":"x","on":true,"args":[]})", "invalid type: sequence, expected a map at line 1 column 30"},
      {R"({"label":"x","on":true,"args":{"a":1}})", "invalid type: integer `1`, expected a string at line 1 column 36"},
      {R"({"label":"x","on":true,"names":["a",null]})", "invalid type: null, expected a string at line 1 column 40"},
      {R"({"label":"x","on":true,"colour":"Red"})",
       "unknown variant `Red`, expected `red` or `light_green` at line 1 column 37"},
      {R"({"label":"x","on":true,"colour":0})", "invalid type: integer `0`, expected variant identifier at line 1 column 33"},
      {R"({"label":"x","on":true,"extra":"e"})", "invalid type: string \"e\", expected struct Inner at line 1 column 34"},
      {R"({"label":"x","on":true,"token":false})", "invalid type: boolean `false`, expected a string at line 1 column 36"},
      {R"([1,[],"l"])", "invalid length 3, expected struct Outer with 11 elements at line 1 column 10"},
      {R"([])", "invalid length 2, expected struct Outer with 11 elements at line 1 column 2"},
      {R"({"label":"x","on":true} x)", "trailing characters at line 1 column 25"},
  };
  // The input is streamed on failure so the failing case is named.
  for (const Case& c : cases) EXPECT_EQ(document_refusal<Outer>(c.text), c.expected) << c.text;
}

// Without a text there is no place to report, and an over-long array form is refused by counting
// its elements, "expected N elements in sequence", instead of as trailing characters. Faults are
// found in the member order of the input: "port" fails as u16 before "name" is reached.
TEST(JsonRecord, RefusesAHeldValueWithoutPlaceAndCountsElementsInSequence) {
  const Case cases[] = {
      {"5", "invalid type: integer `5`, expected struct Inner"},
      {R"({"name":"a"})", "missing field `port`"},
      {R"({"name":"a","name":"b","port":1})", "duplicate field `name`"},
      {R"({"port":"1","name":5})", "invalid type: string \"1\", expected u16"},
      {R"(["a"])", "invalid length 1, expected struct Inner with 2 elements"},
      {R"(["a",1,2])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["a",1,2,3])", "invalid length 4, expected 2 elements in sequence"},
  };
  for (const Case& c : cases) EXPECT_EQ(held_refusal<Inner>(c.text), c.expected) << c.text;
  // For Single, a too long array uses the sequence wording, while a too short one names the record
  // with the singular "element".
  EXPECT_EQ(held_refusal<Single>(R"([true,2])"), "invalid length 2, expected 1 elements in sequence");
  EXPECT_EQ(held_refusal<Single>(R"([])"), "invalid length 0, expected struct Single with 1 element");
}

// The refusal holds inside a vector too, while an object with an unknown member such as "id2" is
// still read.
TEST(JsonRecord, RefusesTheArrayFormOfAnObjectOnlyRecord) {
  EXPECT_EQ(held_refusal<Closed>(R"(["x"])"), "invalid type: sequence, expected struct Closed");
  EXPECT_EQ(held_refusal<std::vector<Closed>>(R"([{"id":"x"},["y"]])"), "invalid type: sequence, expected struct Closed");
  EXPECT_EQ(held_refusal<std::vector<Closed>>(R"({"id":"x"})"), "invalid type: map, expected a sequence");
  auto read = json::read<std::vector<Closed>>(R"([{"id":"x"},{"id":"y","id2":1}])");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->size(), 2u);
}

// An integer outside the i64 range, "-0" and "1e3" are all read as floating point, so they are
// refused as the wrong type rather than the wrong value, with the float printed back.
TEST(JsonRecord, ReadsSingleValuesOfEveryKind) {
  EXPECT_EQ(json::read<std::uint16_t>("65535").value(), 65535);
  EXPECT_EQ(document_refusal<std::uint16_t>("65536"), "invalid value: integer `65536`, expected u16 at line 1 column 5");
  EXPECT_EQ(json::read<std::int64_t>("-9223372036854775808").value(), INT64_MIN);
  EXPECT_EQ(document_refusal<std::int64_t>("-9223372036854775809"),
            "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 20");
  EXPECT_EQ(document_refusal<std::uint64_t>("-0"), "invalid type: floating point `-0.0`, expected u64 at line 1 column 2");
  EXPECT_EQ(json::read<std::uint64_t>("0").value(), 0u);
  EXPECT_EQ(document_refusal<std::uint64_t>("1e3"), "invalid type: floating point `1000.0`, expected u64 at line 1 column 3");
  EXPECT_EQ(json::read<std::string>(R"("a\u0000b")").value(), std::string("a\0b", 3));
  EXPECT_EQ(json::read<Colour>(R"("light_green")").value(), Colour::light_green);
}

// Leaving the member out and writing null both read back as std::nullopt, while an empty string is
// written and kept.
TEST(JsonRecord, AnOmittableMemberIsLeftOutWhileEmptyAndReadBackEitherWay) {
  Sparse sparse{"a", std::nullopt, 7};
  EXPECT_EQ(json::write_text(sparse), R"({"name":"a","port":7})");
  EXPECT_EQ(json::read<Sparse>(R"({"name":"a","port":7})").value(), sparse);
  sparse.where = "";
  EXPECT_EQ(json::write_text(sparse), R"({"name":"a","where":"","port":7})");
  EXPECT_EQ(json::read<Sparse>(R"({"name":"a","where":"","port":7})").value(), sparse);
  sparse.where = "x:1";
  // The array form has no omission: "where" keeps its position between name and port.
  EXPECT_EQ(json::read<Sparse>(R"(["a","x:1",7])").value(), sparse);
  EXPECT_EQ(json::read<Sparse>(R"({"name":"a","where":null,"port":7})")->where, std::nullopt);
  EXPECT_EQ(document_refusal<Sparse>(R"({"name":"a","where":1,"port":7})"),
            "invalid type: integer `1`, expected a string at line 1 column 21");
}

TEST(JsonRecord, ABoundedTextIsReadUpToItsBoundInCharactersAndRefusesTheRecordPastIt) {
  struct BoundCase {
    const char* what;
    std::string text;
    std::string refusal;  // empty: read
  };
  const BoundCase cases[] = {
      {"at the bound", R"({"name":"abcd"})", ""},
      {"four characters of two bytes each", R"({"name":"\u00e9\u00e9\u00e9\u00e9"})", ""},
      {"four characters as written, escapes and all", R"({"name":"ééé\u00e9"})", ""},
      {"one past the bound", R"({"name":"abcde"})",
       "invalid length 5, expected at most 4 characters at line 1 column 15"},
      {"far past the bound", R"({"name":")" + std::string(100'000, 'x') + R"("})",
       "invalid length 100000, expected at most 4 characters at line 1 column 100010"},
      {"a secret past the bound", R"({"name":"a","token":"12345"})",
       "invalid length 5, expected at most 4 characters at line 1 column 27"},
      {"one text of a list past the bound", R"({"name":"a","names":["ok","toolong"]})",
       "invalid length 7, expected at most 4 characters at line 1 column 35"},
      {"a value of another kind is refused for its kind", R"({"name":12345})",
       "invalid type: integer `12345`, expected a string at line 1 column 13"},
      {"in the array form", R"(["abcdef"])", "invalid length 6, expected at most 4 characters at line 1 column 9"},
  };
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.refusal.empty()) {
      // On failure the refusal is streamed to show why the read failed.
      EXPECT_TRUE(json::read<Bounded>(c.text).has_value()) << document_refusal<Bounded>(c.text);
    } else {
      EXPECT_EQ(document_refusal<Bounded>(c.text), c.refusal);
    }
  }
  // Texts within the bound read into equal members and write back to the same text.
  const Bounded read = json::read<Bounded>(R"({"name":"ab","token":"t","names":["w","xyz"]})").value();
  EXPECT_EQ(read, (Bounded{"ab", Secret(std::string("t")), {"w", "xyz"}}));
  EXPECT_EQ(json::write_text(read), R"({"name":"ab","token":"t","names":["w","xyz"]})");
  // read_held enforces the bound too, without a place.
  EXPECT_EQ(held_refusal<Bounded>(R"({"name":"abcde"})"), "invalid length 5, expected at most 4 characters");
}

}  // namespace
}  // namespace vornik::json_test
