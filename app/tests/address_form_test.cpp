/*
 * Tests the server form's two directions: check_server_form turns the boxes (kind, workspace name,
 * host, port) into a refusal or an accepted https server, and form_of splits a stored server back
 * into those boxes. The table tests run each CheckCase through expect_cases, which builds the
 * whole expected FormCheck and compares it member by member. A refusal is expected with its code
 * and the English message english_of gives for that code, so a code that gets a new text still
 * passes. Two further tests fix the order in which both records are written as JSON.
 */
#include "window/address_form.h"

#include <gtest/gtest.h>

#include "json/record.h"
#include "said.h"

namespace vornik {
namespace {

constexpr std::string_view domain = "vornik.id";

// One row of input boxes and its expected outcome; an empty server marks the row as a refusal, so
// typed_or_code is read as a code.
struct CheckCase {
  std::string_view kind, workspace, host, port;
  std::string_view typed_or_code;  // the typed text when ok, else the refusal's code
  std::string_view server = {};    // when ok
};

// The expected refusal: only code and message are set, every other member keeps FormCheck's
// default, so a refusal that also fills typed or server fails the comparison.
FormCheck refused(std::string_view code) {
  FormCheck check;
  check.code = std::string(code);
  check.message = std::string(english_of(code));
  return check;
}

// Each case checked: a refusal by its code, an acceptance by its typed text and server (and, for a
// workspace, the host under the box, which is the server without its scheme).
void expect_cases(const std::vector<CheckCase>& cases, bool workspace_host) {
  for (const auto& c : cases) {
    const FormCheck check = check_server_form(c.kind, c.workspace, c.host, c.port, domain);
    // Starts as a refusal and is replaced by a fresh acceptance when the row names a server, so no
    // refusal member leaks into the acceptance.
    FormCheck expected = refused(c.typed_or_code);
    if (!c.server.empty()) {
      expected = FormCheck{};
      expected.ok = true;
      expected.typed = std::string(c.typed_or_code);
      expected.server = std::string(c.server);
      if (workspace_host) expected.host = expected.server.substr(8);
    }
    EXPECT_EQ(check, expected) << c.kind << " [" << c.workspace << "] [" << c.host << "] [" << c.port << "]";
  }
}

TEST(CheckServerForm, WorkspaceBox) {
  const std::vector<CheckCase> cases = {
      {"ws", "  Acme-Corp \t", "", "", "acme-corp", "https://v-acme-corp.vornik.id"},
      {"ws", "https://v-acme.vornik.id/some/path?x#y", "", "", "acme", "https://v-acme.vornik.id"},
      {"ws", "HTTPS://V-ACME.VORNIK.ID", "", "", "acme", "https://v-acme.vornik.id"},
      {"ws", "v-acme.vornik.id", "", "", "acme", "https://v-acme.vornik.id"},
      {"anything", "acme", "", "", "acme", "https://v-acme.vornik.id"},  // any kind but own is a workspace
      {"ws", "", "vpn.example.com", "443", "ws_empty"},
      {"ws", " \u00A0", "", "", "ws_empty"},
      {"ws", "ab", "", "", "ws_rule"},
      {"ws", "a--b", "", "", "ws_rule"},
      {"ws", "-abc", "", "", "ws_rule"},
      {"ws", "http://v-acme.vornik.id", "", "", "ws_not_workspace"},
      {"ws", "ftp://v-acme.vornik.id", "", "", "ws_not_workspace"},
      {"ws", "https://vpn.example.com", "", "", "ws_not_workspace"},
      {"ws", "https://v-acme.vornik.id:8443", "", "", "ws_not_workspace"},
      {"ws", "https://user@v-acme.vornik.id", "", "", "ws_not_workspace"},
      {"ws", "https://v-a--b.vornik.id", "", "", "ws_not_workspace"},  // breaks the name rule: not ws_rule
      {"ws", "v-x.y.vornik.id", "", "", "ws_not_workspace"},
  };
  expect_cases(cases, true);
  // With no base domain a workspace name cannot be turned into a server; the next line shows an
  // empty box is still reported as ws_empty first.
  EXPECT_EQ(check_server_form("ws", "acme", "", "", ""), refused("ws_no_base"));
  EXPECT_EQ(check_server_form("ws", "", "", "", ""), refused("ws_empty"));
}

TEST(CheckServerForm, OwnServerBoxes) {
  const std::vector<CheckCase> cases = {
      {"own", "", "https://vpn.example.com/", "", "vpn.example.com", "https://vpn.example.com"},
      {"own", "", "vpn.example.com", "443", "vpn.example.com", "https://vpn.example.com"},
      {"own", "", "  VPN.Example.COM//  ", " 8443 ", "vpn.example.com:8443", "https://vpn.example.com:8443"},
      {"own", "ignored", "vpn.example.com", "00080", "vpn.example.com:80", "https://vpn.example.com:80"},
      {"own", "", "198.51.100.7", "", "198.51.100.7", "https://198.51.100.7"},
      {"own", "", "2001:DB8:0:0:0:0:0:1", "", "[2001:db8::1]", "https://[2001:db8::1]"},
      {"own", "", "[2001:db8:0:0:1:0:0:1]", "8443", "[2001:db8::1:0:0:1]:8443", "https://[2001:db8::1:0:0:1]:8443"},
      {"own", "", "https://[2001:0db8::0001]/", "", "[2001:db8::1]", "https://[2001:db8::1]"},
      {"own", "", "a-1.b.example", "65535", "a-1.b.example:65535", "https://a-1.b.example:65535"},
      {"own", "", "", "", "server_empty"},
      {"own", "", " / ", "", "server_empty"},
      {"own", "", "http://vpn.example.com", "", "server_https"},
      {"own", "", "ftp://vpn.example.com", "", "server_not_address"},
      {"own", "", "vpn.example.com:8443", "", "server_not_address"},
      {"own", "", "myserver", "", "server_not_address"},
      {"own", "", std::string_view("a.bcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmn"), "",
       "server_not_address"},  // a label longer than 63 letters
      {"own", "", "vpn.example.123", "", "server_not_address"},
      {"own", "", "-vpn.example.com", "", "server_not_address"},
      {"own", "", "vpn_1.example.com", "", "server_not_address"},
      {"own", "", "vpn..example.com", "", "server_not_address"},
      {"own", "", "https://", "", "server_not_address"},
      {"own", "", "198.51.100.007", "", "server_not_address"},  // not the strict dotted form, last label digits
      {"own", "", "[vpn.example.com]", "", "server_not_address"},
      {"own", "", "https://user@vpn.example.com", "", "server_not_address"},
      {"own", "", "vpn.example.com", "0", "port_rule"},
      {"own", "", "vpn.example.com", "65536", "port_rule"},
      {"own", "", "vpn.example.com", "+80", "port_rule"},
      {"own", "", "vpn.example.com", "8 0", "port_rule"},
      {"own", "", "vpn.example.com", "123456", "port_rule"},
      {"own", "", "vpn.example.com", "-1", "port_rule"},
      {"own", "", "myserver", "0", "server_not_address"},  // the host is tested before the port
  };
  expect_cases(cases, false);
  // A host name of 254 bytes is too long; 253 is the limit.
  std::string long_name;
  while (long_name.size() < 253) long_name += "abcdefghi.";
  // The loop stops at 260 characters (26 labels of 9 letters and a dot); cutting to 253 leaves a
  // final label "abc".
  long_name.resize(253);
  // Ending the name in a letter rather than a dot keeps the last label valid, so length alone
  // decides the two results below.
  long_name.back() = 'x';
  EXPECT_TRUE(check_server_form("own", "", long_name, "", domain).ok);
  EXPECT_EQ(check_server_form("own", "", long_name + "y", "", domain), refused("server_not_address"));
}

TEST(CheckServerForm, WrittenWithItsMembersInOrder) {
  // Members appear in declaration order and empty ones are still written; an own server leaves
  // host empty.
  EXPECT_EQ(json::write_text(check_server_form("own", "", "vpn.example.com", "8443", domain)),
            R"({"ok":true,"typed":"vpn.example.com:8443","server":"https://vpn.example.com:8443","host":"","code":"","message":""})");
  EXPECT_EQ(json::write_text(check_server_form("own", "", "", "", domain)),
            R"({"ok":false,"typed":"","server":"","host":"","code":"server_empty","message":"Type the VPN server's address."})");
}

struct FormOfCase {
  std::string_view server;
  FormFields fields;
};

// form_of inverts check_server_form: a valid workspace server gives kind "ws" and the bare name,
// anything else is "own" with the port split off, 443 when none is written, and a port that is not
// digits left inside the host.
TEST(FormOf, SplitsAStoredServerIntoTheBoxes) {
  const std::vector<FormOfCase> cases = {
      {"https://v-acme.vornik.id", {"ws", "acme", "", ""}},
      {"https://V-ACME.vornik.id/", {"ws", "acme", "", ""}},
      {"https://vpn.example.com:8443", {"own", "", "vpn.example.com", "8443"}},
      {"https://vpn.example.com", {"own", "", "vpn.example.com", "443"}},
      {"https://VPN.example.com/", {"own", "", "vpn.example.com", "443"}},
      {"https://vpn.example.com:", {"own", "", "vpn.example.com:", "443"}},
      {"https://vpn.example.com:84a", {"own", "", "vpn.example.com:84a", "443"}},
      {"https://[2001:db8::1]:8443", {"own", "", "[2001:db8::1]", "8443"}},
      {"https://[2001:db8::1]", {"own", "", "[2001:db8::1]", "443"}},
      {"https://[2001:db8::1]:", {"own", "", "[2001:db8::1]", "443"}},
      {"https://v-a--b.vornik.id", {"own", "", "v-a--b.vornik.id", "443"}},  // not a valid workspace name
      {"198.51.100.7:51820", {"own", "", "198.51.100.7", "51820"}},
  };
  // Each row is reported by its stored server so a failing split is easy to find.
  for (const auto& c : cases) EXPECT_EQ(form_of(c.server, domain), c.fields) << c.server;
  EXPECT_EQ(json::write_text(form_of("https://vpn.example.com:8443", domain)),
            R"({"kind":"own","workspace":"","host":"vpn.example.com","port":"8443"})");
}

}  // namespace
}  // namespace vornik
