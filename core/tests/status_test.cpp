/*
 * Tests Status's JSON writing and reading. The helpers turn a Status into text and back, and
 * outcome folds either result into one comparable string. Written output must list all 21 members
 * in declaration order with map keys sorted. Reading accepts an object with unknown members
 * skipped, or a positional array. Only 14 members are required; the rest default. Every type,
 * range, length or duplicate error has exact wording.
 */
#include "status.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "json/parse.h"
#include "status_sample.h"

namespace vornik {
namespace {

// The written default Status: 21 members in declaration order. message_args comes last even though
// it is shown first nowhere else. The array tests reuse it as their template.
const std::string empty_status =
    R"({"signed_in":false,"server":"","username":"","state":"","message":"","message_code":"",)"
    R"("must_change_password":false,"address":"","sites":[],"collisions":[],"collided":[],"rx_bytes":0,)"
    R"("tx_bytes":0,"handshake_age":0,"auto_connect":false,"version":"","profiles":[],"current":"","label":"",)"
    R"("other_account":false,"message_args":{}})";

std::string written(const Status& status) {
  std::string text;
  json::Writer out(text);
  json::write(out, status);
  return text;
}

// Parse errors get a "(syntax) " prefix, so they are never mistaken for the messages read_status
// produces.
std::expected<Status, std::string> read(const std::string& text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected("(syntax) " + value.error());
  return read_status(*value);
}

// A successful read is written back out, so each case compares one string, either the canonical
// JSON or the error text.
std::string outcome(const std::string& text) {
  auto status = read(text);
  return status ? written(*status) : status.error();
}

TEST(StatusWriter, WritesEveryMemberInDeclarationOrder) {
  EXPECT_EQ(written(Status{}), empty_status);

  Status status;
  status.signed_in = true;
  status.state = "connected";
  status.sites = {{"Lab", "s1", "online", "relay", {"192.0.2.0/24", "198.51.100.0/25"}}};
  status.collisions = {"one"};
  status.collided = {{"192.0.2.0/24", "Lab"}};
  status.rx_bytes = 18446744073709551615ull;
  status.handshake_age = -1;
  // Sites is 4294967295, the largest 32-bit value, written without loss.
  status.profiles = {{"0a1b2c3d", "Home", "acme", "https://acme", "acme", "ann", "idle", 4294967295u,
                      1700000000, true, true}};
  // Given as ws then name, but written as name then ws, because maps are written in ascending key
  // order.
  status.message_args = {{"ws", "a"}, {"name", "b"}};
  EXPECT_EQ(written(status),
            R"({"signed_in":true,"server":"","username":"","state":"connected","message":"","message_code":"",)"
            R"("must_change_password":false,"address":"","sites":[{"name":"Lab","site_id":"s1","state":"online",)"
            R"("path":"relay","networks":["192.0.2.0/24","198.51.100.0/25"]}],"collisions":["one"],)"
            R"("collided":[{"network":"192.0.2.0/24","site":"Lab"}],"rx_bytes":18446744073709551615,"tx_bytes":0,)"
            R"("handshake_age":-1,"auto_connect":false,"version":"","profiles":[{"id":"0a1b2c3d","label":"Home",)"
            R"("typed":"acme","server":"https://acme","workspace":"acme","username":"ann","word":"idle",)"
            R"("sites":4294967295,"last_connected_at":1700000000,"signed_in":true,"current":true}],"current":"",)"
            R"("label":"","other_account":false,"message_args":{"name":"b","ws":"a"}})");
}

// A nullopt note is written as null. The note's args are sorted, empty args give {}, and each
// helper writes its own key. The writer does not reject the repeated "note" key.
TEST(StatusWriter, WritesNoteAndArgsFields) {
  std::string text;
  json::Writer out(text);
  out.begin_object();
  write_note_field(out, std::nullopt);
  write_note_field(out, Note{"t", "c", {{"b", "2"}, {"a", "1"}}});
  write_args_field(out, "args", {});
  write_status_field(out, Status{});
  out.end_object();
  EXPECT_EQ(text, R"({"note":null,"note":{"text":"t","code":"c","args":{"a":"1","b":"2"}},"args":{},"status":)" +
                      empty_status + "}");
}

// Every member of the busy sample, including the extreme numbers and escaped text, must read back
// equal.
TEST(StatusReader, ReadsBackWhatWasWritten) {
  const Status status = sample::busy_status();
  auto back = read(written(status));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, status);
}

// The first `count` members of a written empty status as the elements of an array.
std::string first_members(std::size_t count) {
  // Index i wraps modulo the member count, so asking for 22 elements repeats the first member.
  // Each element is a neutral value of that member's JSON type, so only the length decides the
  // outcome.
  auto value = json::parse(empty_status);
  std::string text = "[";
  const json::Object& members = *value->as_object();
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    const json::Member& m = members[i % members.size()];
    text += m.value.is_string() ? "\"\"" : m.value.is_bool() ? "false" : m.value.is_array() ? "[]" : m.value.is_object() ? "{}" : "0";
  }
  return text + "]";
}

TEST(StatusReader, ReadsObjectsAndArraysByTheRecordRules) {
  // This text lacks the 7 optional members and must still read, with each one left at its empty
  // value.
  const std::string older =
      R"({"signed_in":true,"server":"s","username":"u","state":"disconnected","message":"",)"
      R"("must_change_password":false,"address":"","sites":[],"collisions":[],"rx_bytes":1,"tx_bytes":2,)"
      R"("handshake_age":-1,"auto_connect":false,"version":"0.9.1"})";
  auto read_older = read(older);
  ASSERT_TRUE(read_older.has_value()) << read_older.error();
  EXPECT_EQ(read_older->message_code, "");
  EXPECT_TRUE(read_older->collided.empty());
  EXPECT_TRUE(read_older->profiles.empty());
  EXPECT_EQ(read_older->current, "");
  EXPECT_EQ(read_older->label, "");
  EXPECT_FALSE(read_older->other_account);
  EXPECT_TRUE(read_older->message_args.empty());
  EXPECT_EQ(read_older->handshake_age, -1);

  std::string no_version = older;
  // 18 is the length of `,"version":"0.9.1"`, so the required version member disappears with its
  // comma.
  no_version.replace(no_version.find(",\"version\":\"0.9.1\""), 18, "");
  std::string unknown_inside = empty_status;
  // Inserted right after the opening brace, the unknown member comes first. Its nested arrays and
  // objects must be skipped whole.
  unknown_inside.insert(1, R"("extra":{"a":[[1,2],{"b":[]}]},)");
  std::string site_with_extra = empty_status;
  // 10 is the length of `"sites":[]`. The site gains an unknown nested member, which the rewritten
  // output drops.
  site_with_extra.replace(site_with_extra.find(R"("sites":[])"), 10,
                          R"("sites":[{"x":{"y":[1,[2]]},"name":"n","site_id":"i","state":"s","path":"relay","networks":[]}])");
  std::string twice = empty_status;
  twice.insert(1, R"("signed_in":true,)");
  // Replaces one member's value in the empty status. For example, with("rx_bytes", "-1") swaps the
  // 0 up to the next comma for -1.
  auto with = [](std::string_view member, std::string_view value) {
    std::string text = empty_status;
    const std::string key = "\"" + std::string(member) + "\":";
    const std::size_t at = text.find(key) + key.size();
    // Every container of the empty status is empty: "[]" or "{}".
    const std::size_t end = text[at] == '[' || text[at] == '{' ? at + 2 : text.find_first_of(",}", at);
    text.replace(at, end - at, value);
    return text;
  };
  // Builds one valid profile with a single member's value swapped, then places it as the sole
  // element of profiles.
  auto profile = [&](std::string_view member, std::string_view value) {
    std::string one = R"({"id":"i","label":"l","typed":"t","server":"s","workspace":"w","username":"u","word":"idle",)"
                      R"("sites":1,"last_connected_at":2,"signed_in":true,"current":false})";
    const std::string key = "\"" + std::string(member) + "\":";
    const std::size_t at = one.find(key) + key.size();
    one.replace(at, one.find_first_of(",}", at) - at, value);
    return with("profiles", "[" + one + "]");
  };

  struct Case {
    std::string text;
    std::string expected;
  };
  // Arrays are read by position. Sixteen elements end at version, the last required member, so the
  // rest default. Fourteen are too few and 22 too many. A number past the uint64 range is read as
  // floating point and rejected as a type error, and so is 1e2. handshake_age accepts exactly the
  // int64 range. A repeated map key keeps its last value. Profile sites accepts exactly the uint32
  // range.
  const Case cases[] = {
      {no_version, "missing field `version`"},
      {unknown_inside, empty_status},
      {site_with_extra, with("sites", R"([{"name":"n","site_id":"i","state":"s","path":"relay","networks":[]}])")},
      {twice, "duplicate field `signed_in`"},
      {"5", "invalid type: integer `5`, expected struct Status"},
      {"null", "invalid type: null, expected struct Status"},
      {first_members(14), "invalid length 14, expected struct Status with 21 elements"},
      {first_members(5), "invalid length 6, expected struct Status with 21 elements"},
      {first_members(16), empty_status},
      {first_members(21), empty_status},
      {first_members(22), "invalid length 22, expected 21 elements in sequence"},
      {with("rx_bytes", "18446744073709551615"), with("rx_bytes", "18446744073709551615")},
      {with("rx_bytes", "-1"), "invalid value: integer `-1`, expected u64"},
      {with("rx_bytes", "18446744073709551616"), "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {with("tx_bytes", "1.0"), "invalid type: floating point `1.0`, expected u64"},
      {with("tx_bytes", "1e2"), "invalid type: floating point `100.0`, expected u64"},
      {with("handshake_age", "-9223372036854775808"), with("handshake_age", "-9223372036854775808")},
      {with("handshake_age", "9223372036854775807"), with("handshake_age", "9223372036854775807")},
      {with("handshake_age", "9223372036854775808"), "invalid value: integer `9223372036854775808`, expected i64"},
      {with("handshake_age", "\"1\""), "invalid type: string \"1\", expected i64"},
      {with("signed_in", "1"), "invalid type: integer `1`, expected a boolean"},
      {with("server", "null"), "invalid type: null, expected a string"},
      {with("sites", "{}"), "invalid type: map, expected a sequence"},
      {with("sites", "[5]"), "invalid type: integer `5`, expected struct SiteStatus"},
      {with("sites", R"([["n","i","s","relay",[]]])"),
       with("sites", R"([{"name":"n","site_id":"i","state":"s","path":"relay","networks":[]}])")},
      {with("sites", R"([["n","i","s","relay"]])"), "invalid length 4, expected struct SiteStatus with 5 elements"},
      {with("sites", R"([["n","i","s","relay",[1]]])"), "invalid type: integer `1`, expected a string"},
      {with("collisions", "[null]"), "invalid type: null, expected a string"},
      {with("collided", R"([["192.0.2.0/24"]])"), "invalid length 1, expected struct Collided with 2 elements"},
      {with("collided", R"([["192.0.2.0/24","Lab",1]])"), "invalid length 3, expected 2 elements in sequence"},
      {with("message_args", R"({"k":"1","k":"2"})"), with("message_args", R"({"k":"2"})")},
      {with("message_args", R"({"k":1})"), "invalid type: integer `1`, expected a string"},
      {with("message_args", "[]"), "invalid type: sequence, expected a map"},
      {profile("sites", "4294967295"), profile("sites", "4294967295")},
      {profile("sites", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {profile("sites", "-1"), "invalid value: integer `-1`, expected u32"},
      {profile("sites", "1.5"), "invalid type: floating point `1.5`, expected u32"},
      {profile("last_connected_at", "-5"), "invalid value: integer `-5`, expected u64"},
      {profile("word", "7"), "invalid type: integer `7`, expected a string"},
      {with("profiles", "[[]]"), "invalid length 0, expected struct ProfileSummary with 11 elements"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

// Each of the 21 members is dropped in turn. A required one must be named in the error, and an
// optional one must read back as its default with every other member unchanged.
TEST(StatusReader, NamesEachMissingRequiredMemberAndDefaultsTheOthers) {
  // The 14 members a reader must be given; the other 7 take their empty value.
  const std::set<std::string> required = {"signed_in", "server",  "username",  "state",    "message",
                                          "must_change_password", "address", "sites",     "collisions",
                                          "rx_bytes",  "tx_bytes", "handshake_age", "auto_connect", "version"};
  Status full = sample::busy_status();
  // The sample leaves other_account false, so it is set true here to make its default observable
  // when removed.
  full.other_account = true;
  const std::string text = written(full);
  auto value = json::parse(text);
  const json::Object& members = *value->as_object();
  ASSERT_EQ(members.size(), 21u);
  std::size_t defaulted = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const std::string& name = members[i].key;
    // The written status without member i, the others copied from the text as they stand.
    std::string without = "{";
    for (std::size_t j = 0; j < members.size(); ++j) {
      if (j == i) continue;
      if (without.size() > 1) without += ',';
      const json::Value& v = members[j].value;
      // The written text is one line, so each value's start and end columns serve as byte offsets,
      // copying the value's text exactly as written.
      without += "\"" + members[j].key + "\":" + text.substr(v.start.column, v.end.column - v.start.column);
    }
    without += "}";
    auto read_back = read(without);
    if (required.contains(name)) {
      // A wrong success turns into "(read)", so the mismatch shows in the failure message.
      EXPECT_EQ(read_back ? std::string("(read)") : read_back.error(), "missing field `" + name + "`") << without;
      continue;
    }
    ++defaulted;
    ASSERT_TRUE(read_back.has_value()) << without << ": " << read_back.error();
    Status expected = full;
    if (name == "message_code") expected.message_code.clear();
    if (name == "collided") expected.collided.clear();
    if (name == "profiles") expected.profiles.clear();
    if (name == "current") expected.current.clear();
    if (name == "label") expected.label.clear();
    if (name == "other_account") expected.other_account = false;
    if (name == "message_args") expected.message_args.clear();
    EXPECT_EQ(*read_back, expected) << name;
  }
  // 21 members minus the 14 required leaves exactly 7 that default.
  EXPECT_EQ(defaulted, 7u);
}

// Keys are ordered by raw bytes. The empty key comes first, then "Zone" because uppercase bytes
// sort below lowercase, then "n" before "name" because a prefix sorts first. The key with bytes
// above 0x7F comes last.
TEST(StatusWriter, WritesMapKeysInAscendingByteOrder) {
  Status status;
  status.message_args = {{"\xc3\xa9t\xc3\xa9", "1"}, {"ws", "2"}, {"Zone", "3"}, {"name", "4"}, {"", "5"}, {"n", "6"}};
  const std::string text = written(status);
  EXPECT_NE(text.find(R"("message_args":{"":"5","Zone":"3","n":"6","name":"4","ws":"2",")"
                      "\xc3\xa9t\xc3\xa9\":\"1\"}}"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace vornik
