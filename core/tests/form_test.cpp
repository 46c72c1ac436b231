/*
 * Checks how the form turns typed text into a server address. A bare workspace name is trimmed,
 * lowered and joined as v-name onto the workspace domain. Text holding a dot, a colon or a slash
 * is taken as the person's own server and must reduce to a host and an optional port under https.
 * Each refusal is a fixed sentence. The short forms without a domain argument must match the long
 * forms given built_in_workspace_domain.
 */
#include "form.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "workspace_domain.h"

namespace vornik {
namespace {

// A fixed domain keeps the cases from depending on what the build set.
constexpr std::string_view domain = "vornik.id";

struct InputCase {
  std::string_view typed;
  std::string_view domain;
  std::optional<std::string_view> server;  // none: refused with `sentence`
  std::string_view sentence;
};

TEST(ServerFromInput, TurnsTypedTextIntoAServerOrARefusal) {
  // A name runs from 3 to 30 characters: "ab" and the 31-character name are refused and the
  // 30-character one is kept. Hyphens may not start, end or double, and only ASCII letters count,
  // so "büro" fails.
  const InputCase cases[] = {
      // Workspace names.
      {"  Acme-Corp \t", domain, "https://v-acme-corp.vornik.id", {}},
      {"a-b", domain, "https://v-a-b.vornik.id", {}},
      {"ab", domain, std::nullopt, ws_rule_sentence},
      {std::string_view("abcdefghijklmnopqrstuvwxyz01234"), domain, std::nullopt, ws_rule_sentence},
      {"abcdefghijklmnopqrstuvwxyz0123", domain, "https://v-abcdefghijklmnopqrstuvwxyz0123.vornik.id", {}},
      {"-acme", domain, std::nullopt, ws_rule_sentence},
      {"acme-", domain, std::nullopt, ws_rule_sentence},
      {"ac--me", domain, std::nullopt, ws_rule_sentence},
      {"ac_me", domain, std::nullopt, ws_rule_sentence},
      {"büro", domain, std::nullopt, ws_rule_sentence},
      {"ac me", domain, std::nullopt, ws_rule_sentence},
      // The domain is trimmed of white space and dots, its letters kept as built.
      {"acme", " .Vornik.ID. ", "https://v-acme.Vornik.ID", {}},
      // Without a workspace domain a bare name is refused first, whatever the name.
      {"acme", "", std::nullopt, ws_no_base_sentence},
      {"x", "", std::nullopt, ws_no_base_sentence},
      {"acme", "localhost", std::nullopt, ws_no_base_sentence},
      {"acme", " ... ", std::nullopt, ws_no_base_sentence},
      // Empty input.
      {"", domain, std::nullopt, ws_empty_sentence},
      {" \u00A0\u3000", domain, std::nullopt, ws_empty_sentence},
      {"/", domain, std::nullopt, server_empty_sentence},
      {" /// ", domain, std::nullopt, server_empty_sentence},
      // Own servers.
      {"vpn.example.com", domain, "https://vpn.example.com", {}},
      {"https://VPN.Example.com//", domain, "https://VPN.Example.com", {}},
      {"vpn.example.com:8443/", domain, "https://vpn.example.com:8443", {}},
      {"[2001:db8::1]:443", domain, "https://[2001:db8::1]:443", {}},
      {"localhost:8443", "", "https://localhost:8443", {}},
      {"https://", domain, std::nullopt, server_just_name_sentence},
      {"https:///", domain, std::nullopt, server_just_name_sentence},
      {"http://vpn.example.com", domain, std::nullopt, server_https_sentence},
      {"http://", domain, std::nullopt, server_https_sentence},
      {"HTTPS://vpn.example.com", domain, std::nullopt, server_not_address_sentence},
      {"ftp://vpn.example.com", domain, std::nullopt, server_not_address_sentence},
      {"ftp://", domain, std::nullopt, server_not_address_sentence},
      {"vpn.example.com/path", domain, std::nullopt, server_just_name_sentence},
      {"https://vpn.example.com/path/", domain, std::nullopt, server_just_name_sentence},
      {"vpn example.com", domain, std::nullopt, server_just_name_sentence},
      {"vpn\u00A0example.com", domain, std::nullopt, server_just_name_sentence},
      {"ana@vpn.example.com", domain, std::nullopt, server_just_name_sentence},
      {"https://ana@vpn.example.com", domain, std::nullopt, server_just_name_sentence},
      // A host typed without the scheme keeps its letter case and its port.
      {"VPN.Example.COM:8443", domain, "https://VPN.Example.COM:8443", {}},
      {"https://vpn.example.com:8443", domain, "https://vpn.example.com:8443", {}},
      // Any other way of writing a scheme is no address.
      {"HTTP://vpn.example.com", domain, std::nullopt, server_not_address_sentence},
      {"vpn://", domain, std::nullopt, server_not_address_sentence},
      // Blanks around the whole text are trimmed; a trailing "/" after them is dropped.
      {"\u3000vpn.example.com/ ", domain, "https://vpn.example.com", {}},
      // A bare name is told apart by ".", ":" and "/" alone: a name with an at sign is a name.
      {"ana@acme", domain, std::nullopt, ws_rule_sentence},
  };
  for (const InputCase& c : cases) {
    const auto server = server_from_input(c.typed, c.domain);
    if (c.server) {
      // The streamed message is built only when the assertion fails, so each side reads the
      // alternative that is present.
      ASSERT_TRUE(server) << c.typed << ": " << server.error();
      EXPECT_EQ(*server, *c.server);
    } else {
      ASSERT_FALSE(server) << c.typed << ": " << *server;
      EXPECT_EQ(server.error(), c.sentence) << c.typed;
    }
  }
}

// The texts cover an accepted name, an own server, a too-short name and empty text, so the
// refusals must match too.
TEST(ServerFromInput, TheShortFormUsesTheBuiltInDomain) {
  for (std::string_view typed : {"acme", "vpn.example.com", "ab", ""}) {
    EXPECT_EQ(server_from_input(typed), server_from_input(typed, built_in_workspace_domain()));
  }
}

// The server sentence ends with example_server_name, so changing the example changes the sentence.
TEST(RefusalSentences, AreTheSaidTablesSentences) {
  EXPECT_EQ(workspace_rule_text(), "A workspace name is 3 to 30 letters, digits and hyphens.");
  EXPECT_EQ(server_just_name_sentence,
            std::string("Type just the server's name, for example ") + std::string(example_server_name));
}

// Normalising trims Unicode white space such as the em space and lowers only A to Z, so "BÜRO"
// becomes "bÜro". workspace_name_ok judges the text as given, so "ABC" fails until it is
// normalised.
TEST(WorkspaceNameRule, AcceptsOnlyNormalisedNames) {
  EXPECT_EQ(normalise_workspace_name("\u2003 AcMe-9 \n"), "acme-9");
  EXPECT_EQ(normalise_workspace_name("BÜRO"), "bÜro");
  EXPECT_TRUE(workspace_name_ok("a-b"));
  EXPECT_TRUE(workspace_name_ok("abc"));
  EXPECT_TRUE(workspace_name_ok("0a0"));
  EXPECT_FALSE(workspace_name_ok("ABC"));  // not normalised
  EXPECT_FALSE(workspace_name_ok(""));
  EXPECT_FALSE(workspace_name_ok("a.b"));
}

// Dots and white space are trimmed from both ends, and what remains counts only with a dot inside.
// ".id." trims to "id", which has none, so it gives empty.
TEST(WorkspaceDomain, IsPresentOnlyWithAnInnerDot) {
  struct Case {
    std::string_view built_in;
    std::string_view domain;
  };
  const Case cases[] = {
      {"vornik.id", "vornik.id"},
      {"\u00A0..Vornik.ID.. ", "Vornik.ID"},
      {"", ""},
      {"localhost", ""},
      {".id.", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(workspace_domain(c.built_in), c.domain) << c.built_in;
  EXPECT_EQ(workspace_domain(), workspace_domain(built_in_workspace_domain()));
}

// The host is built without checking the domain: with an empty one, "acme" still becomes
// "v-acme.".
TEST(WorkspaceHost, JoinsTheNormalisedNameAndTheDomain) {
  EXPECT_EQ(workspace_host("  Acme ", domain), "v-acme.vornik.id");
  EXPECT_EQ(workspace_host("acme", ""), "v-acme.");
  EXPECT_EQ(workspace_host("acme"), workspace_host("acme", built_in_workspace_domain()));
}

}  // namespace
}  // namespace vornik
