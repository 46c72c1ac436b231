/*
 * Tests the request codec. write_request turns each Request variant into one JSON object, with op
 * first and the fields after it in a fixed order. read_request accepts that object form or an
 * array form and returns either the Request or an error text. every_operation holds one written
 * sample per variant; it drives the round-trip test and the per-field test, which rebuilds each
 * sample with one member removed or given another type. Syntax and op problems are refused with a
 * line and column, field problems without one, and outcome folds success and refusal into one
 * string so each table row is a single comparison.
 */
#include "request.h"

#include <gtest/gtest.h>

#include <string>

#include "json/parse.h"

namespace vornik {
namespace {

// Wraps a literal as a Secret so the rows below stay short; the expected texts show a Secret
// written as its plain string.
Secret secret(std::string_view text) { return Secret(text); }

// One request paired with the exact line write_request must produce for it; the same text is also
// read back and, in the per-field test, taken apart member by member.
struct Written {
  Request request;
  std::string text;
};

// One entry per variant, plus both values of set_auto_connect. Each text lists op first, then the
// fields in the writer's order, which the array form also follows. The empty labels let the
// per-field test check that an absent label reads as empty.
std::vector<Written> every_operation() {
  using R = Request;
  return {
      {{R::Status{}}, R"({"op":"status"})"},
      {{R::SignIn{"vpn.example.com", "ann", secret("pw")}},
       R"({"op":"sign_in","server":"vpn.example.com","username":"ann","password":"pw"})"},
      {{R::ChangePassword{secret("old"), secret("new")}}, R"({"op":"change_password","current":"old","new":"new"})"},
      {{R::Connect{}}, R"({"op":"connect"})"},
      {{R::Disconnect{}}, R"({"op":"disconnect"})"},
      {{R::SignOut{}}, R"({"op":"sign_out"})"},
      {{R::RemovePc{}}, R"({"op":"remove_pc"})"},
      {{R::SetAutoConnect{true}}, R"({"op":"set_auto_connect","on":true})"},
      {{R::SetAutoConnect{false}}, R"({"op":"set_auto_connect","on":false})"},
      {{R::AddProfile{"s", "u", secret("p"), ""}},
       R"({"op":"add_profile","server":"s","username":"u","password":"p","label":""})"},
      {{R::SelectProfile{"0a1b2c3d", true}}, R"({"op":"select_profile","id":"0a1b2c3d","connect":true})"},
      {{R::RenameProfile{"0a1b2c3d", "Home"}}, R"({"op":"rename_profile","id":"0a1b2c3d","label":"Home"})"},
      {{R::EditIdentity{"0a1b2c3d", "s", "u", secret("p"), ""}},
       R"({"op":"edit_identity","id":"0a1b2c3d","server":"s","username":"u","password":"p","label":""})"},
      {{R::SignInAgain{"0a1b2c3d", secret("p")}}, R"({"op":"sign_in_again","id":"0a1b2c3d","password":"p"})"},
      {{R::SignOutProfile{"0a1b2c3d"}}, R"({"op":"sign_out_profile","id":"0a1b2c3d"})"},
      {{R::DeleteProfile{"0a1b2c3d", true}}, R"({"op":"delete_profile","id":"0a1b2c3d","local_only":true})"},
      {{R::SignInAndDelete{"0a1b2c3d", secret("p")}}, R"({"op":"sign_in_and_delete","id":"0a1b2c3d","password":"p"})"},
  };
}

TEST(RequestWriter, WritesOpFirstThenEveryFieldInOrder) {
  for (const Written& w : every_operation()) {
    // Writing must match byte for byte, so member order and spacing are fixed, not just the
    // content.
    EXPECT_EQ(write_request(w.request), w.text);
    auto back = read_request(w.text);
    ASSERT_TRUE(back.has_value()) << w.text << ": " << back.error();
    // Reading the written text must give back an equal Request, so writer and reader agree for
    // every variant.
    EXPECT_EQ(*back, w.request) << w.text;
    // Every sample begins with {"op":", so position 7 is the first letter of the op word; in
    // {"op":"status"} the next quote is at 13, which gives a length of 6 and the word status.
    EXPECT_EQ(op_word(*back), w.text.substr(7, w.text.find('"', 7) - 7));
  }
}

TEST(RequestWriter, EscapesTextsAndReadsThemBackEqual) {
  // Quote, backslash, tab, newline, control bytes and non-ASCII bytes are spread over the three
  // strings to pin down exactly which characters the writer escapes.
  const Request request{Request::SignIn{"a\"b\\c\td\xc3\xa9", "\x01\x7f\n", secret("p\xe2\x82\xac\"")}};
  const std::string text = write_request(request);
  EXPECT_EQ(text, "{\"op\":\"sign_in\",\"server\":\"a\\\"b\\\\c\\td\xc3\xa9\",\"username\":\"\\u0001\x7f\\n\","
                  "\"password\":\"p\xe2\x82\xac\\\"\"}");
  auto back = read_request(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  // The escaped text must read back to the same raw strings, the Secret included.
  EXPECT_EQ(*back, request);
}

// Each line, and what reading it gives: the request written again, or the refusal.
struct Case {
  std::string line;
  std::string expected;
};

// Returns the request written again on success and the error text on failure. A row's expectation
// is therefore one string either way, and a line that is wrongly accepted shows up as an
// unexpected written form.
std::string outcome(const std::string& line) {
  auto request = read_request(line);
  return request ? write_request(*request) : request.error();
}

// The list every unknown-variant refusal quotes: all sixteen op words, backquoted, in the same
// order as the variants in every_operation.
const std::string sixteen =
    "one of `status`, `sign_in`, `change_password`, `connect`, `disconnect`, `sign_out`, `remove_pc`, "
    "`set_auto_connect`, `add_profile`, `select_profile`, `rename_profile`, `edit_identity`, `sign_in_again`, "
    "`sign_out_profile`, `delete_profile`, `sign_in_and_delete`";

TEST(RequestReader, ReadsTheObjectForm) {
  const Case cases[] = {
      {R"({"op":"status"})", R"({"op":"status"})"},
      {R"({"a":1,"id":5,"op":"status","on":"x","b":{"c":[null,1.5,{"d":true}]}})", R"({"op":"status"})"},
      {R"({"id":"0a1b2c3d","op":"sign_out_profile"})", R"({"op":"sign_out_profile","id":"0a1b2c3d"})"},
      {R"({"op":"sign_out_profile","id":"a","x":1,"x":[2]})", R"({"op":"sign_out_profile","id":"a"})"},
      {R"({"op":"sign_in","on":5,"password":"p","id":null,"username":"u","server":"s"})",
       R"({"op":"sign_in","server":"s","username":"u","password":"p"})"},
      {R"({"op":"add_profile","server":"s","username":"u","password":"p"})",
       R"({"op":"add_profile","server":"s","username":"u","password":"p","label":""})"},
      {R"({"op":"edit_identity","id":"i","server":"s","username":"u","password":"p"})",
       R"({"op":"edit_identity","id":"i","server":"s","username":"u","password":"p","label":""})"},
      {" \t{\"op\":\"status\"}\r\n", R"({"op":"status"})"},
      {"{\"op\":\"status\"}\n", R"({"op":"status"})"},
      {"\n{\n\"op\"\n:\n\"connect\"\n}\n", R"({"op":"connect"})"},
      {R"({"\u006fp":"st\u0061tus"})", R"({"op":"status"})"},
      {R"({"op":"sign_out_profile","\u0069d":"a"})", R"({"op":"sign_out_profile","id":"a"})"},
      {R"({"op":"sign_in_again","id":"i","password":"\u0070\ud83d\ude00"})",
       "{\"op\":\"sign_in_again\",\"id\":\"i\",\"password\":\"p\xf0\x9f\x98\x80\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.line), c.expected) << c.line;
}

TEST(RequestReader, ReadsTheArrayForm) {
  // The array form is the op word followed by the field values by position, in the written order.
  // add_profile may leave out its trailing label, which then reads as empty, and the boolean of
  // delete_profile is the value after its id.
  const Case cases[] = {
      {R"(["set_auto_connect",true])", R"({"op":"set_auto_connect","on":true})"},
      {R"(["status"])", R"({"op":"status"})"},
      {R"(["add_profile","s","u","p"])", R"({"op":"add_profile","server":"s","username":"u","password":"p","label":""})"},
      {R"(["add_profile","s","u","p","l"])",
       R"({"op":"add_profile","server":"s","username":"u","password":"p","label":"l"})"},
      {R"(["delete_profile","i",false])", R"({"op":"delete_profile","id":"i","local_only":false})"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.line), c.expected) << c.line;
}

TEST(RequestReader, RefusesInTheFirstStageWithThePlace) {
  // Columns count the last character read when the refusal happened, 0 if none was. In
  // {"op":"Status"} the closing quote of the value is character 14; a duplicate op is placed at
  // the end of the second key, character 19. Keys match case-sensitively, so Op is ignored and op
  // is missing. The bracket row fails at column 19 plus 127, the 127th bracket, which is the 128th
  // level counting the outer object.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\n", "EOF while parsing a value at line 2 column 0"},
      {R"("status")", "invalid type: string \"status\", expected internally tagged enum Request at line 1 column 8"},
      {"null", "invalid type: null, expected internally tagged enum Request at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum Request at line 1 column 4"},
      {"12", "invalid type: integer `12`, expected internally tagged enum Request at line 1 column 2"},
      {"{}", "missing field `op` at line 1 column 2"},
      {"[]", "missing field `op` at line 1 column 2"},
      {R"({"id":"x"})", "missing field `op` at line 1 column 10"},
      {R"({"op":"Status"})", "unknown variant `Status`, expected " + sixteen + " at line 1 column 14"},
      {R"(["Status"])", "unknown variant `Status`, expected " + sixteen + " at line 1 column 9"},
      {R"({"op":7})", "invalid type: integer `7`, expected variant identifier at line 1 column 7"},
      {R"({"op":null})", "invalid type: null, expected variant identifier at line 1 column 10"},
      {R"({"op":["status"]})", "invalid type: sequence, expected variant identifier at line 1 column 6"},
      {R"({"op":"status","op":"status"})", "duplicate field `op` at line 1 column 19"},
      {R"({"op":"bogus",)", "unknown variant `bogus`, expected " + sixteen + " at line 1 column 13"},
      {R"({"Op":"status"})", "missing field `op` at line 1 column 15"},
      {R"({"op":"status","\u006fp":"status"})", "duplicate field `op` at line 1 column 24"},
      {R"({"op":"status","op":7})", "duplicate field `op` at line 1 column 19"},
      {R"({"op":"status"} x)", "trailing characters at line 1 column 17"},
      {R"({"op":"status"}{})", "trailing characters at line 1 column 16"},
      {R"({"op":"status",})", "trailing comma at line 1 column 16"},
      {R"({"op":"status","x":1e999})", "number out of range at line 1 column 24"},
      {R"({"op":"status","x":"\q"})", "invalid escape at line 1 column 22"},
      {"{\"op\":\"status\",\"x\":" + std::string(127, '['), "recursion limit exceeded at line 1 column 146"},
      {R"({"op":"status")", "EOF while parsing an object at line 1 column 14"},
      {R"({"op")", "EOF while parsing an object at line 1 column 5"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.line), c.expected) << c.line;
}

TEST(RequestReader, RefusesInTheSecondStageWithoutPlace) {
  // These refusals name the field or type but no place. Too few array values report the count
  // found, without the op word, against the variant's full field count. Too many report the count
  // found against the count allowed, as in the sign_in row with 4 against 3. A repeated own field
  // is refused even though repeated unknown members are ignored.
  const Case cases[] = {
      {R"({"op":"rename_profile","id":"x"})", "missing field `label`"},
      {R"({"op":"select_profile"})", "missing field `id`"},
      {R"({"op":"select_profile","connect":true})", "missing field `id`"},
      {R"({"op":"select_profile","id":"x","connect":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"op":"select_profile","id":null,"connect":true})", "invalid type: null, expected a string"},
      {R"({"op":"set_auto_connect","on":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"op":"set_auto_connect","on":null})", "invalid type: null, expected a boolean"},
      {R"({"op":"sign_in","server":"s","username":1})", "invalid type: integer `1`, expected a string"},
      {R"({"op":"sign_in","server":{},"username":"u","password":"p"})", "invalid type: map, expected a string"},
      {R"({"op":"sign_in","server":"s","username":"u","password":1.5})",
       "invalid type: floating point `1.5`, expected a string"},
      {R"({"op":"sign_out_profile","id":"a","id":"b"})", "duplicate field `id`"},
      {R"({"id":"a","op":"sign_out_profile","id":"a"})", "duplicate field `id`"},
      {R"({"op":"add_profile","server":"s","username":"u","password":"p","label":"a","label":"b"})",
       "duplicate field `label`"},
      {R"(["set_auto_connect"])", "invalid length 0, expected struct variant Request::SetAutoConnect with 1 element"},
      {R"(["sign_in","s","u"])", "invalid length 2, expected struct variant Request::SignIn with 3 elements"},
      {R"(["change_password"])", "invalid length 0, expected struct variant Request::ChangePassword with 2 elements"},
      {R"(["add_profile","s"])", "invalid length 1, expected struct variant Request::AddProfile with 4 elements"},
      {R"(["select_profile","i"])", "invalid length 1, expected struct variant Request::SelectProfile with 2 elements"},
      {R"(["rename_profile","i"])", "invalid length 1, expected struct variant Request::RenameProfile with 2 elements"},
      {R"(["edit_identity","i","s","u"])",
       "invalid length 3, expected struct variant Request::EditIdentity with 5 elements"},
      {R"(["sign_in_again"])", "invalid length 0, expected struct variant Request::SignInAgain with 2 elements"},
      {R"(["sign_out_profile"])", "invalid length 0, expected struct variant Request::SignOutProfile with 1 element"},
      {R"(["delete_profile","i"])", "invalid length 1, expected struct variant Request::DeleteProfile with 2 elements"},
      {R"(["sign_in_and_delete","i"])",
       "invalid length 1, expected struct variant Request::SignInAndDelete with 2 elements"},
      {R"(["status",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["connect",1,2])", "invalid length 2, expected 0 elements in sequence"},
      {R"(["set_auto_connect",true,1])", "invalid length 2, expected 1 elements in sequence"},
      {R"(["sign_out_profile","a","b"])", "invalid length 2, expected 1 elements in sequence"},
      {R"(["sign_in","s","u","p",null])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["add_profile","s","u","p","l","x"])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["select_profile","i","yes"])", "invalid type: string \"yes\", expected a boolean"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.line), c.expected) << c.line;
}

// The members of a written request again, member `skip` left out, or its value replaced by
// `null`, `false` or the string given.
std::string rebuilt(const std::string& text, std::size_t skip, std::string_view replacement) {
  // Member order is kept, so index skip names the same field as in the parsed sample.
  auto value = json::parse(text);
  std::string out;
  json::Writer w(out);
  w.begin_object();
  const json::Object& members = *value->as_object();
  for (std::size_t i = 0; i < members.size(); ++i) {
    // An empty replacement drops member skip entirely, which gives the missing-field case.
    if (i == skip && replacement.empty()) continue;
    w.key(members[i].key);
    if (i == skip) {
      // The words null and false are written as JSON null and false; any other replacement is
      // written as a string, so "x" puts a string where a boolean belongs.
      if (replacement == "null") w.null();
      else if (replacement == "false") w.boolean(false);
      else w.string(replacement);
    } else if (const bool* b = members[i].value.as_bool()) {
      w.boolean(*b);
    } else {
      w.string(*members[i].value.as_string());
    }
  }
  w.end_object();
  return out;
}

TEST(RequestReader, RefusesEachMissingOrWronglyTypedFieldByItsName) {
  // For each sample and each field, three altered lines are read: one without the field, one with
  // it set to null, and one with the wrong choice of string or boolean.
  for (const Written& w : every_operation()) {
    auto members = json::parse(w.text);
    const json::Object& object = *members->as_object();
    // An empty label in the sample marks the variants whose label may be left out; the
    // rename_profile check below keeps that variant's label required.
    const bool has_label = w.text.find("\"label\":\"\"") != std::string::npos;
    for (std::size_t i = 1; i < object.size(); ++i) {  // member 0 is `op`
      const std::string& name = object[i].key;
      // Every field is a string or a boolean, so a field that is not a string is a boolean, and
      // that picks the expected type in the messages below.
      const bool text = object[i].value.is_string();
      const std::string missing = rebuilt(w.text, i, "");
      if (name == "label" && has_label && w.text.find("rename_profile") == std::string::npos) {
        EXPECT_EQ(outcome(missing), w.text) << missing;  // an absent label of a new or edited profile is empty
      } else {
        EXPECT_EQ(outcome(missing), "missing field `" + name + "`") << missing;
      }
      EXPECT_EQ(outcome(rebuilt(w.text, i, "null")),
                std::string("invalid type: null, expected ") + (text ? "a string" : "a boolean"))
          << name;
      // A string field gets false and a boolean field gets "x", so each field sees a value of the
      // other type.
      EXPECT_EQ(outcome(rebuilt(w.text, i, text ? "false" : "x")),
                text ? "invalid type: boolean `false`, expected a string"
                     : "invalid type: string \"x\", expected a boolean")
          << name;
    }
  }
}

}  // namespace
}  // namespace vornik
