/*
 * Checks the readers of a control server's JSON answers: parse_profile_answer fills a Profile from
 * the "client" member, and parse_login_answer reads a token, account name and password flag.
 * Required members must be present, optional ones default to empty, 0 or false, and unknown
 * members are skipped. A record may also come as an array of its values in member order. A failure
 * gives the reader's text ending in a line and column, which profile_answer_error and
 * login_answer_error prefix into a Said with no code. Every text member is bounded by the counts
 * in server_text_bounds.h.
 */
#include "service/server_answers.h"

#include <gtest/gtest.h>

#include "server_text_bounds.h"

namespace vornik {
namespace {

// Only the required members: the client's id, address and key, and its server's key, endpoint and
// allowed networks.
constexpr std::string_view kMinimalClient =
    R"({"client":{"id":"d-1","address":"10.9.0.2/32","public_key":"cGs=",)"
    R"("server":{"public_key":"c3Br","endpoint":"198.51.100.7:51820","allowed_ips":["10.9.0.0/24"]}}})";

// Every optional member left out reads as empty, 0 or false.
TEST(ProfileAnswer, OnlyTheRequiredMembersReadWithEmptyDefaults) {
  const auto answer = parse_profile_answer(kMinimalClient);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const Profile& p = answer->client;
  EXPECT_EQ(p.id, "d-1");
  EXPECT_EQ(p.address, "10.9.0.2/32");
  EXPECT_EQ(p.public_key, "cGs=");
  EXPECT_EQ(p.server.public_key, "c3Br");
  EXPECT_EQ(p.server.endpoint, "198.51.100.7:51820");
  EXPECT_EQ(p.server.allowed_ips, std::vector<std::string>{"10.9.0.0/24"});
  EXPECT_EQ(p.server.persistent_keepalive, 0);
  EXPECT_EQ(p.username, "");
  EXPECT_TRUE(p.dns.empty());
  EXPECT_EQ(p.project, "");
  EXPECT_EQ(p.label, "");
  EXPECT_TRUE(p.sites.empty());
  EXPECT_EQ(p.mtu, 0);
  EXPECT_FALSE(p.direct);
  EXPECT_EQ(p.path_api, "");
}

// Unknown members are skipped at every level: "note" at the top, "extra" in the client, "x" in the
// server and "since" in a site. Surrounding whitespace is accepted, and 65535, the largest u16,
// reads as an mtu.
TEST(ProfileAnswer, EveryMemberReadsAndUnknownMembersAtAnyLevelAreSkipped) {
  const std::string body = R"( {"note":{"deep":[1,{"x":null}]},"client":{
      "id":"d-2","address":"10.9.0.3/32","public_key":"a2V5","extra":true,
      "server":{"public_key":"c3Br","endpoint":"vpn.example.com:51820",
                "allowed_ips":["10.9.0.0/24","192.0.2.0/24"],"persistent_keepalive":25,"x":[]},
      "username":"Ana","dns":["10.9.0.1","10.9.0.53"],"project":"p-1","label":"Office",
      "sites":[{"site_id":"s1","name":"HQ","state":"online","device_id":"gw-1",
                "networks":["192.0.2.0/24"],"since":12},
               {"site_id":"s2","name":"Lab","state":"offline"}],
      "mtu":65535,"direct":true,"path_api":"198.51.100.7:7000"}}
  )";
  const auto answer = parse_profile_answer(body);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const Profile& p = answer->client;
  EXPECT_EQ(p.id, "d-2");
  EXPECT_EQ(p.server.endpoint, "vpn.example.com:51820");
  EXPECT_EQ(p.server.allowed_ips, (std::vector<std::string>{"10.9.0.0/24", "192.0.2.0/24"}));
  EXPECT_EQ(p.server.persistent_keepalive, 25);
  EXPECT_EQ(p.username, "Ana");
  EXPECT_EQ(p.dns, (std::vector<std::string>{"10.9.0.1", "10.9.0.53"}));
  EXPECT_EQ(p.project, "p-1");
  EXPECT_EQ(p.label, "Office");
  ASSERT_EQ(p.sites.size(), 2u);
  EXPECT_EQ(p.sites[0].site_id, "s1");
  EXPECT_EQ(p.sites[0].name, "HQ");
  EXPECT_EQ(p.sites[0].state, "online");
  EXPECT_EQ(p.sites[0].device_id, "gw-1");
  EXPECT_EQ(p.sites[0].networks, std::vector<std::string>{"192.0.2.0/24"});
  EXPECT_EQ(p.sites[1].device_id, "");
  EXPECT_TRUE(p.sites[1].networks.empty());
  EXPECT_EQ(p.mtu, 65535);
  EXPECT_TRUE(p.direct);
  EXPECT_EQ(p.path_api, "198.51.100.7:7000");
}

TEST(ProfileAnswer, TextsAreKeptExactlyAsReceived) {
  // Checking addresses and keys is their users' business; the reader keeps what came.
  const auto answer = parse_profile_answer(
      R"({"client":{"id":" d ","address":"not an address","public_key":"","server":)"
      R"({"public_key":"\u00e9\n","endpoint":"","allowed_ips":["", "x/99"]}}})");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->client.id, " d ");
  EXPECT_EQ(answer->client.address, "not an address");
  EXPECT_EQ(answer->client.server.public_key, "\u00e9\n");
  EXPECT_EQ(answer->client.server.allowed_ips, (std::vector<std::string>{"", "x/99"}));
}

// Values go in member order: id, address, key, the server as [key, endpoint, networks, keepalive],
// username, dns, project, label, sites, mtu. Members after the last one given, such as direct,
// take their defaults. A site array with three values fills site_id, name and state.
TEST(ProfileAnswer, ARecordGivenAsAnArrayOfItsValuesReads) {
  const auto answer = parse_profile_answer(
      R"({"client":["d-3","10.9.0.4/32","cGs=",["c3Br","198.51.100.7:51820",["10.9.0.0/24"],15],)"
      R"("Ana",["10.9.0.1"],"","",[["s1","HQ","online"]],1380]})");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->client.id, "d-3");
  EXPECT_EQ(answer->client.server.persistent_keepalive, 15);
  ASSERT_EQ(answer->client.sites.size(), 1u);
  EXPECT_EQ(answer->client.sites[0].state, "online");
  EXPECT_EQ(answer->client.mtu, 1380);
  EXPECT_FALSE(answer->client.direct);
}

// The minimal answer with one member of the client replaced (or added) by `member`.
std::string client_with(std::string_view member) {
  // The member goes after the server's closing brace, starting at column 112 of the one-line body.
  // So "mtu":null ends at column 121, the column its error names, and a second "id" is a duplicate
  // of the first.
  return std::string(R"({"client":{"id":"d","address":"a","public_key":"k",)") +
         R"("server":{"public_key":"s","endpoint":"e","allowed_ips":[]},)" + std::string(member) +
         "}}";
}

// Each failure must give exactly the reader's text, which the error helper then wraps.
TEST(ProfileAnswer, UnreadableAnswersGiveTheReadersText) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  };
  // A column is that of the last character read. The 25-character truncated body ends inside a
  // key, a missing member is reported at the closing brace of the object lacking it
  // ({"profile":{}} ends at 14), and a bad mtu at the last character of its value.
  const Case cases[] = {
      {"empty body", "", "EOF while parsing a value at line 1 column 0"},
      {"HTML", "<html><body>Bad gateway</body></html>", "expected value at line 1 column 1"},
      {"truncated", R"({"client":{"id":"d","addr)", "EOF while parsing a string at line 1 column 25"},
      {"no client", R"({"profile":{}})", "missing field `client` at line 1 column 14"},
      {"client null", R"({"client":null})", "invalid type: null, expected struct Profile at line 1 column 14"},
      {"no server", R"({"client":{"id":"d","address":"a","public_key":"k"}})",
       "missing field `server` at line 1 column 51"},
      {"server without allowed_ips",
       R"({"client":{"id":"d","address":"a","public_key":"k","server":{"public_key":"s","endpoint":"e"}}})",
       "missing field `allowed_ips` at line 1 column 93"},
      {"mtu null", client_with(R"("mtu":null)"), "invalid type: null, expected u16 at line 1 column 121"},
      {"mtu 70000", client_with(R"("mtu":70000)"),
       "invalid value: integer `70000`, expected u16 at line 1 column 122"},
      {"mtu negative", client_with(R"("mtu":-1)"),
       "invalid value: integer `-1`, expected u16 at line 1 column 119"},
      {"mtu fractional", client_with(R"("mtu":1380.5)"),
       "invalid type: floating point `1380.5`, expected u16 at line 1 column 123"},
      {"direct as text", client_with(R"("direct":"yes")"),
       "invalid type: string \"yes\", expected a boolean at line 1 column 125"},
      {"dns holds a number", client_with(R"("dns":["10.0.0.1",53])"),
       "invalid type: integer `53`, expected a string at line 1 column 131"},
      {"site without state", client_with(R"("sites":[{"site_id":"s","name":"n"}])"),
       "missing field `state` at line 1 column 146"},
      {"site null", client_with(R"("sites":[null])"),
       "invalid type: null, expected struct Site at line 1 column 124"},
      {"label null", client_with(R"("label":null)"),
       "invalid type: null, expected a string at line 1 column 123"},
      {"member twice", client_with(R"("id":"again")"), "duplicate field `id` at line 1 column 115"},
      {"trailing characters", std::string(kMinimalClient) + " x",
       "trailing characters at line 1 column 162"},
      {"not an object", R"("client")", "invalid type: string \"client\", expected struct ProfileAnswer at line 1 column 8"},
  };
  for (const auto& c : cases) {
    const auto answer = parse_profile_answer(c.body);
    ASSERT_FALSE(answer.has_value()) << c.name;
    EXPECT_EQ(answer.error(), c.error) << c.name;
    // The sentence shown is "the server's profile: " followed by the reader's text, and the code
    // stays empty.
    const Said said = profile_answer_error(answer.error());
    EXPECT_EQ(said.text, "the server's profile: " + c.error) << c.name;
    EXPECT_EQ(said.code, "") << c.name;
  }
}

TEST(LoginAnswer, ReadsWithMustChangePasswordFalseWhenAbsent) {
  struct Case {
    const char* name;
    std::string body;
    std::string token;
    std::string username;
    bool must_change_password;
  };
  // Members may come in any order. The array form takes token, username and the password flag in
  // that order.
  const Case cases[] = {
      {"all members", R"({"token":"t.1","username":"Ana","must_change_password":true})", "t.1",
       "Ana", true},
      {"without must_change_password", R"({"username":"ana","token":"t.2"})", "t.2", "ana", false},
      {"unknown members skipped", R"({"token":"t","expires":null,"username":"u","roles":[1]})",
       "t", "u", false},
      {"array form", R"(["t.3","Bo",true])", "t.3", "Bo", true},
  };
  for (const auto& c : cases) {
    const auto answer = parse_login_answer(c.body);
    ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error();
    EXPECT_EQ(answer->token.view(), c.token) << c.name;
    EXPECT_EQ(answer->username, c.username) << c.name;
    EXPECT_EQ(answer->must_change_password, c.must_change_password) << c.name;
  }
}

TEST(LoginAnswer, UnreadableAnswersGiveTheReadersText) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  };
  // A repeated key is reported at its closing quote, column 20, before its value is read.
  const Case cases[] = {
      {"empty body", "", "EOF while parsing a value at line 1 column 0"},
      {"no username", R"({"token":"t"})", "missing field `username` at line 1 column 13"},
      {"no token", R"({"username":"u"})", "missing field `token` at line 1 column 16"},
      {"token null", R"({"token":null,"username":"u"})",
       "invalid type: null, expected a string at line 1 column 13"},
      {"must_change_password null", R"({"token":"t","username":"u","must_change_password":null})",
       "invalid type: null, expected a boolean at line 1 column 55"},
      {"token twice", R"({"token":"t","token":"t","username":"u"})",
       "duplicate field `token` at line 1 column 20"},
      {"HTML", "<!DOCTYPE html>", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    const auto answer = parse_login_answer(c.body);
    ASSERT_FALSE(answer.has_value()) << c.name;
    EXPECT_EQ(answer.error(), c.error) << c.name;
    // Sign-in failures carry "the server's answer: " instead of the profile's prefix.
    const Said said = login_answer_error(answer.error());
    EXPECT_EQ(said.text, "the server's answer: " + c.error) << c.name;
    EXPECT_EQ(said.code, "") << c.name;
  }
}

// An answer's shape with "@" where a text goes.
std::string with_text(std::string shape, const std::string& text) { return shape.replace(shape.find('@'), 1, text); }

// Every text a control server gives is read up to its bound and refuses the whole answer past it,
// whichever member carries it: nothing of such an answer is stored, shown or logged.
TEST(ServerAnswers, EveryTextIsReadUpToItsBoundAndRefusesTheAnswerPastIt) {
  // "bound" is the most characters the member may hold, and "login" picks which reader is used.
  struct Case {
    const char* member;
    bool login;  // a sign-in's answer, else a profile's
    std::size_t bound;
    std::string shape;
  };
  // The client up to its server's value; these rows supply the server object and the closing
  // braces.
  const std::string server_at = R"({"client":{"id":"d","address":"a","public_key":"k","server":)";
  // The token is bounded by server_token_chars, and every other text by server_name_chars,
  // including each element of a list of texts.
  const Case cases[] = {
      {"token", true, server_token_chars, R"({"token":"@","username":"u"})"},
      {"account name", true, server_name_chars, R"({"token":"t","username":"@"})"},
      {"device id", false, server_name_chars,
       R"({"client":{"id":"@","address":"a","public_key":"k","server":{"public_key":"s","endpoint":"e",)"
       R"("allowed_ips":[]}}})"},
      {"address", false, server_name_chars,
       R"({"client":{"id":"d","address":"@","public_key":"k","server":{"public_key":"s","endpoint":"e",)"
       R"("allowed_ips":[]}}})"},
      {"device key", false, server_name_chars,
       R"({"client":{"id":"d","address":"a","public_key":"@","server":{"public_key":"s","endpoint":"e",)"
       R"("allowed_ips":[]}}})"},
      {"server's key", false, server_name_chars, server_at + R"({"public_key":"@","endpoint":"e","allowed_ips":[]}}})"},
      {"server's endpoint", false, server_name_chars,
       server_at + R"({"public_key":"s","endpoint":"@","allowed_ips":[]}}})"},
      {"an allowed network", false, server_name_chars,
       server_at + R"({"public_key":"s","endpoint":"e","allowed_ips":["10.0.0.0/8","@"]}}})"},
      {"profile's account name", false, server_name_chars, client_with(R"("username":"@")")},
      {"a DNS server", false, server_name_chars, client_with(R"("dns":["@"])")},
      {"project", false, server_name_chars, client_with(R"("project":"@")")},
      {"label", false, server_name_chars, client_with(R"("label":"@")")},
      {"path_api", false, server_name_chars, client_with(R"("path_api":"@")")},
      {"site id", false, server_name_chars, client_with(R"("sites":[{"site_id":"@","name":"n","state":"s"}])")},
      {"site name", false, server_name_chars, client_with(R"("sites":[{"site_id":"s","name":"@","state":"s"}])")},
      {"site state", false, server_name_chars, client_with(R"("sites":[{"site_id":"s","name":"n","state":"@"}])")},
      {"site's device", false, server_name_chars,
       client_with(R"("sites":[{"site_id":"s","name":"n","state":"s","device_id":"@"}])")},
      {"a site's network", false, server_name_chars,
       client_with(R"("sites":[{"site_id":"s","name":"n","state":"s","networks":["@"]}])")},
  };
  // An empty string means the body was read; anything else is the reader's error text.
  const auto refusal = [](const Case& c, const std::string& body) -> std::string {
    if (c.login) {
      const auto read = parse_login_answer(body);
      return read ? "" : read.error();
    }
    const auto read = parse_profile_answer(body);
    return read ? "" : read.error();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    // With a one-character text each shape must read, so a refusal below can come only from the
    // length.
    ASSERT_EQ(refusal(c, with_text(c.shape, "x")), "") << "the shape reads";
    // At the bound in characters of two bytes each: read.
    std::string at_bound;
    // Each escape decodes to one character of two bytes, so bound characters in twice as many
    // bytes still read: the bound counts characters, not bytes.
    for (std::size_t i = 0; i < c.bound; ++i) at_bound += "\\u00e9";
    EXPECT_EQ(refusal(c, with_text(c.shape, at_bound)), "");
    // One past it: the answer cannot be read.
    const std::string past = refusal(c, with_text(c.shape, std::string(c.bound + 1, 'x')));
    EXPECT_TRUE(past.starts_with("invalid length " + std::to_string(c.bound + 1) + ", expected at most " +
                                 std::to_string(c.bound) + " characters at line 1 column "))
        << past;
  }
}

TEST(ServerAnswers, ATextWithinItsBoundIsKeptExactly) {
  // Exactly server_name_chars plain characters, here a site's name, come back unchanged.
  const std::string name(server_name_chars, 'n');
  const auto answer =
      parse_profile_answer(client_with(R"("sites":[{"site_id":"s","name":")" + name + R"(","state":"on"}])"));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->client.sites.at(0).name, name);
}

TEST(ServerAnswers, AnOutsizedAccountNameIsRefusedWithAShortClearSentence) {
  // The error names the length, not the text, so it stays one short line. Column 1500026 is the
  // closing quote: 25 characters of {"token":"t","username":" followed by 1,500,000 'a'.
  const auto answer = parse_login_answer(R"({"token":"t","username":")" + std::string(1'500'000, 'a') + R"("})");
  ASSERT_FALSE(answer.has_value());
  const Said said = login_answer_error(answer.error());
  EXPECT_EQ(said.text,
            "the server's answer: invalid length 1500000, expected at most 256 characters at line 1 column 1500026");
}

}  // namespace
}  // namespace vornik
