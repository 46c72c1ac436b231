/*
 * Pins down the JSON form of the saved service state in both directions. write_state must emit
 * every member of State and of each ProfileState, compactly and in one fixed order. read_state
 * must turn that text back into an equal value. The reading tests split into accepted texts and
 * refused texts. Accepted texts include members in any order, unknown members skipped at any
 * depth, missing optional members defaulted, and a positional array form. Refused texts are
 * checked only by the opening words of their error. A shared sample profile and the
 * required_members fragment let each case vary one part of an otherwise valid document.
 */
#include "service/state_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vornik {
namespace {

using ::testing::StartsWith;

// Gives every ProfileState member a non-default value, so a writer that drops or reorders a member
// fails the exact comparison. The label holds quotes and the token a backslash, which exercises
// escaping. last_used_at is set to the largest uint64, which checks that 64-bit times are written
// as exact integers.
ProfileState sample_profile() {
  ProfileState profile;
  profile.id = "a8c0ffee";
  profile.label = "Acme \"HQ\"";
  profile.label_custom = true;
  profile.typed = "vpn.example.com";
  profile.server = "https://vpn.example.com";
  profile.username = "ana";
  profile.peer_id = "dev-7";
  profile.must_change_password = false;
  profile.last_state = LastState::limit;
  profile.last_sites = 3;
  profile.created_at = 1'797'044'645;
  // 18446744073709551615 is 2^64 - 1. The expected JSON repeats it digit for digit, so any
  // rounding through floating point would show.
  profile.last_used_at = 18'446'744'073'709'551'615u;
  profile.last_connected_at = 0;
  // The C++ literal holds a single backslash. In the expected JSON it appears doubled, as the JSON
  // escape for one backslash.
  profile.token = Secret(std::string("tok\\en"));
  profile.private_key = Secret(std::string("KEY="));
  profile.managed = {"peer1=", "peer2="};
  profile.owner_sid = "S-1-22-1-1000";
  return profile;
}

// The exact text write_state must produce for sample_profile. It is split across raw literals only
// for width. The member order here is the order the writer uses.
const std::string sample_profile_json =
    R"({"id":"a8c0ffee","label":"Acme \"HQ\"","label_custom":true,"typed":"vpn.example.com",)"
    R"("server":"https://vpn.example.com","username":"ana","peer_id":"dev-7",)"
    R"("must_change_password":false,"last_state":"limit","last_sites":3,)"
    R"("created_at":1797044645,"last_used_at":18446744073709551615,"last_connected_at":0,)"
    R"("token":"tok\\en","private_key":"KEY=","managed":["peer1=","peer2="],)"
    R"("owner_sid":"S-1-22-1-1000"})";

// Checks the exact bytes written, then checks that reading those same bytes gives a State equal to
// the one written. The single-account members after want_connected are written even when empty.
TEST(StateJson, WritesEveryMemberCompactlyInOrder) {
  State state;
  state.version = 2;
  state.profiles.push_back(sample_profile());
  state.current = "a8c0ffee";
  state.listen_port = 51820;
  state.auto_connect = true;
  state.want_connected = false;
  const std::string expected =
      R"({"version":2,"profiles":[)" + sample_profile_json +
      R"(],"current":"a8c0ffee","listen_port":51820,"auto_connect":true,"want_connected":false,)"
      R"("server":"","username":"","token":"","must_change_password":false,"private_key":"",)"
      R"("peer_id":"","managed":[],"owner_sid":""})";
  // The comparison is exact, so no space or newline may appear between tokens.
  EXPECT_EQ(write_state(state).str(), expected);

  auto read_back = read_state(expected);
  ASSERT_TRUE(read_back.has_value()) << read_back.error();
  EXPECT_EQ(*read_back, state);
}

// A default State still writes all fourteen members, as zero, false, an empty string or an empty
// array. The writer never omits a member because it holds its default.
TEST(StateJson, EmptyStateWritesEveryMember) {
  EXPECT_EQ(write_state(State{}).str(),
            R"({"version":0,"profiles":[],"current":"","listen_port":0,"auto_connect":false,)"
            R"("want_connected":false,"server":"","username":"","token":"",)"
            R"("must_change_password":false,"private_key":"","peer_id":"","managed":[],"owner_sid":""})");
}

TEST(StateJson, TextsAreEscapedAndReadBack) {
  ProfileState profile = sample_profile();
  profile.label = std::string("q\" b\\ t\t n\n c\x01 ü ") + char(127);
  State state;
  state.profiles.push_back(profile);
  const std::string text = write_state(state).str();
  // Searches for the escaped label anywhere in the output, so this check does not depend on the
  // rest of the document.
  EXPECT_NE(text.find(R"("label":"q\" b\\ t\t n\n c\u0001 ü )" + std::string(1, char(127)) + "\""),
            std::string::npos)
      << text;
  auto read_back = read_state(text);
  ASSERT_TRUE(read_back.has_value()) << read_back.error();
  EXPECT_EQ(read_back->profiles.at(0).label, profile.label);
}

// Holds only the four members a profile must have: id, label, server and username.
const std::string minimal_profile =
    R"({"id":"10203040","label":"Home","server":"https://h.example.com","username":"bo"})";
// The three members a State must have. Every object-form text below needs them, as the missing
// field refusals show.
const std::string required_members = R"("listen_port":0,"auto_connect":false,"want_connected":false)";

// Wraps one profile text in an otherwise valid version 2 state, so a case varies only the profile.
std::string state_with_profile(const std::string& profile) {
  return R"({"version":2,"profiles":[)" + profile + "]," + required_members + "}";
}

// Texts that read, and what they give.
TEST(StateJson, ReadingRulesThatAccept) {
  {
    // No version: 0. Members in any order, unknown members skipped whatever they hold.
    auto state = read_state(R"( {"want_connected":true,"x":{"deep":[1,{"a":null}]},"listen_port":65535,)"
                            R"("auto_connect":true,"current":"ab","version":4294967295} )");
    ASSERT_TRUE(state.has_value()) << state.error();
    // 4294967295 is the largest u32 and so the top of version's range; 4294967296 is refused
    // further down. In the same way, 65535 is the largest u16 for listen_port.
    EXPECT_EQ(state->version, 4294967295u);
    EXPECT_EQ(state->listen_port, 65535);
    EXPECT_TRUE(state->auto_connect);
    EXPECT_TRUE(state->want_connected);
    EXPECT_EQ(state->current, "ab");
    EXPECT_TRUE(state->profiles.empty());
  }
  {
    // Only the required members are given, so every other member defaults and the result equals
    // State{}.
    auto state = read_state("{" + required_members + "}");
    ASSERT_TRUE(state.has_value()) << state.error();
    EXPECT_EQ(state->version, 0u);
    EXPECT_EQ(*state, State{});
  }
  {
    // A profile with only its four required members takes the defaults.
    auto state = read_state(state_with_profile(minimal_profile));
    ASSERT_TRUE(state.has_value()) << state.error();
    ASSERT_EQ(state->profiles.size(), 1u);
    const ProfileState& p = state->profiles[0];
    EXPECT_EQ(p.id, "10203040");
    EXPECT_EQ(p.label, "Home");
    EXPECT_EQ(p.server, "https://h.example.com");
    EXPECT_EQ(p.username, "bo");
    EXPECT_EQ(p.typed, "");
    EXPECT_EQ(p.peer_id, "");
    EXPECT_FALSE(p.label_custom);
    EXPECT_FALSE(p.must_change_password);
    EXPECT_EQ(p.last_state, LastState::fine);
    EXPECT_EQ(p.last_sites, 0u);
    EXPECT_EQ(p.created_at, 0u);
    EXPECT_EQ(p.last_used_at, 0u);
    EXPECT_EQ(p.last_connected_at, 0u);
    EXPECT_TRUE(p.token.empty());
    EXPECT_TRUE(p.private_key.empty());
    EXPECT_TRUE(p.managed.empty());
    EXPECT_EQ(p.owner_sid, "");
  }
  {
    // Unknown members inside a profile are skipped too, members in any order.
    auto state = read_state(state_with_profile(
        R"({"username":"bo","zzz":[[]],"token":"t","server":"s","label":"L","id":"i",)"
        R"("last_state":"needs_signin","other":{"token":5}})"));
    ASSERT_TRUE(state.has_value()) << state.error();
    EXPECT_EQ(state->profiles.at(0).token.str(), "t");
    EXPECT_EQ(state->profiles.at(0).last_state, LastState::needs_signin);
  }
  {
    // The array form: six elements suffice; the rest take their defaults.
    auto state = read_state(R"([2,[],"",0,false,false])");
    ASSERT_TRUE(state.has_value()) << state.error();
    State expected;
    expected.version = 2;
    EXPECT_EQ(*state, expected);
  }
  {
    // All fourteen positions are filled, in the same order the writer uses for object members.
    // That is version, profiles, current, listen_port, auto_connect, want_connected, then server,
    // username, token, must_change_password, private_key, peer_id, managed and owner_sid.
    auto state = read_state(R"([1,[],"",7,true,true,"https://s","u","t",true,"k","p",["m"],"S-1"])");
    ASSERT_TRUE(state.has_value()) << state.error();
    EXPECT_EQ(state->version, 1u);
    EXPECT_EQ(state->listen_port, 7);
    EXPECT_EQ(state->server, "https://s");
    EXPECT_EQ(state->username, "u");
    EXPECT_EQ(state->token.str(), "t");
    EXPECT_TRUE(state->must_change_password);
    EXPECT_EQ(state->private_key.str(), "k");
    EXPECT_EQ(state->peer_id, "p");
    EXPECT_EQ(state->managed, std::vector<std::string>{"m"});
    EXPECT_EQ(state->owner_sid, "S-1");
  }
  // Each last_state word reads into a value that last_state_word names with the same word, so
  // reading and naming agree for all five.
  for (const char* word : {"fine", "needs_signin", "disabled", "removed", "limit"}) {
    auto state = read_state(state_with_profile(
        R"({"id":"i","label":"L","server":"s","username":"u","last_state":")" + std::string(word) +
        "\"}"));
    ASSERT_TRUE(state.has_value()) << word << ": " << state.error();
    EXPECT_EQ(last_state_word(state->profiles.at(0).last_state), word);
  }
}

// Texts that are refused, and how each refusal begins (the reader may add the place).
TEST(StateJson, ReadingRulesThatRefuse) {
  // The four required profile members with a trailing comma. A case appends one more member and
  // the closing brace.
  const std::string profile_head = R"({"id":"i","label":"L","server":"s","username":"u",)";
  const struct {
    std::string text;
    std::string refusal;
  } cases[] = {
      {"", "EOF while parsing a value"},
      {"null", "invalid type: null, expected struct State"},
      {"\"state\"", "invalid type: string \"state\", expected struct State"},
      {"7", "invalid type: integer `7`, expected struct State"},
      {"{" + required_members + "} x", "trailing characters"},
      {"{}", "missing field `listen_port`"},
      {R"({"listen_port":1})", "missing field `auto_connect`"},
      {R"({"listen_port":1,"auto_connect":true})", "missing field `want_connected`"},
      {R"({"version":2,"auto_connect":true,"want_connected":true})", "missing field `listen_port`"},
      {"{" + required_members + R"(,"listen_port":0})", "duplicate field `listen_port`"},
      {"{" + required_members + R"(,"version":1,"version":2})", "duplicate field `version`"},
      {"{" + required_members + R"(,"owner_sid":"a","owner_sid":"b"})", "duplicate field `owner_sid`"},
      {R"({"listen_port":65536,"auto_connect":false,"want_connected":false})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"listen_port":-1,"auto_connect":false,"want_connected":false})",
       "invalid value: integer `-1`, expected u16"},
      {"{" + required_members + R"(,"version":-1})", "invalid value: integer `-1`, expected u32"},
      {"{" + required_members + R"(,"version":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"{" + required_members + R"(,"version":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {"{" + required_members + R"(,"current":null})", "invalid type: null, expected a string"},
      {R"({"listen_port":0,"auto_connect":"yes","want_connected":false})",
       "invalid type: string \"yes\", expected a boolean"},
      {"{" + required_members + R"(,"managed":"m"})", "invalid type: string \"m\", expected a sequence"},
      {"{" + required_members + R"(,"managed":[1]})", "invalid type: integer `1`, expected a string"},
      {"{" + required_members + R"(,"profiles":{}})", "invalid type: map, expected a sequence"},
      {"{" + required_members + R"(,"profiles":null})", "invalid type: null, expected a sequence"},
      {state_with_profile(R"(["i","L",false,"","s","u"])"),
       "invalid type: sequence, expected struct ProfileState"},
      {state_with_profile("7"), "invalid type: integer `7`, expected struct ProfileState"},
      {state_with_profile(R"({"id":"i","label":"L","server":"s"})"), "missing field `username`"},
      {state_with_profile(R"({"label":"L","server":"s","username":"u"})"), "missing field `id`"},
      {state_with_profile(profile_head + R"("token":"a","token":"b"})"), "duplicate field `token`"},
      {state_with_profile(profile_head + R"("label":"again"})"), "duplicate field `label`"},
      {state_with_profile(profile_head + R"("last_state":"gone"})"), "unknown variant `gone`"},
      {state_with_profile(profile_head + R"("last_state":"Fine"})"), "unknown variant `Fine`"},
      {state_with_profile(profile_head + R"("last_sites":4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {state_with_profile(profile_head + R"("created_at":-1})"),
       "invalid value: integer `-1`, expected u64"},
      {state_with_profile(profile_head + R"("created_at":18446744073709551616})"),
       "invalid type: floating point"},
      {state_with_profile(profile_head + R"("token":null})"), "invalid type: null, expected a string"},
      {state_with_profile(profile_head + R"("managed":[null]})"),
       "invalid type: null, expected a string"},
      // Arrays: fewer than six elements name the first missing required member; more than 14 are
      // too many.
      {"[]", "invalid length 3, expected struct State with 14 elements"},
      {"[2,[],\"\"]", "invalid length 3, expected struct State with 14 elements"},
      {"[2,[],\"\",0]", "invalid length 4, expected struct State with 14 elements"},
      {"[2,[],\"\",0,false]", "invalid length 5, expected struct State with 14 elements"},
      {R"([2,[],"",0,false,false,"","","",false,"","",[],"",0])", "trailing characters"},
      {"[\"2\",[],\"\",0,false,false]", "invalid type: string \"2\", expected u32"},
  };
  // Cases include unknown last_state words, compared case-sensitively, so Fine is refused.
  // 18446744073709551616 overflows u64 and is read as floating point, hence that refusal. An empty
  // array reports length 3 because index 3, listen_port, is the first required position missing. A
  // fifteenth element is refused as trailing characters.
  for (const auto& c : cases) {
    auto state = read_state(c.text);
    ASSERT_FALSE(state.has_value()) << c.text;
    // Only the start of the error is compared, since the reader may append the place where it
    // stopped.
    EXPECT_THAT(state.error(), StartsWith(c.refusal)) << c.text;
  }
}

// The limit also applies inside a member the reader would skip, so deep unknown members cannot
// bypass it.
TEST(StateJson, NestingDeeperThan127LevelsIsRefused) {
  auto nested = [](int levels) {
    // The state object is level 1; the skipped member adds levels - 1 arrays.
    return "{" + required_members + R"(,"deep":)" + std::string(levels - 1, '[') +
           std::string(levels - 1, ']') + "}";
  };
  auto fits = read_state(nested(127));
  EXPECT_TRUE(fits.has_value()) << fits.error();
  auto deeper = read_state(nested(128));
  ASSERT_FALSE(deeper.has_value());
  EXPECT_THAT(deeper.error(), StartsWith("recursion limit exceeded"));
}

}  // namespace
}  // namespace vornik
