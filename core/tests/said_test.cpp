/*
 * Tests the table of user-facing sentences and the Said values built from it. The test keeps its
 * own copy of the rows, which must match vornik::said_table in count, order, code and text. Each
 * full sentence maps back to its code through code_of_english, said_from_english and
 * said_from_str, while any other text, even one differing by a blank, a full stop or letter case,
 * gets an empty code. said_with fills {key} placeholders pair by pair in a single left-to-right
 * pass per pair, takes the code from the template rather than from the filled text, and keeps the
 * pairs as given as params.
 */
#include "said.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using vornik::code_of_english;
using vornik::Said;
using vornik::said_from_english;
using vornik::said_from_str;
using vornik::said_with;
using vornik::SaidPair;

using Params = std::vector<std::pair<std::string, std::string>>;

// The table as the product must carry it, written out independently of the code so
// that a changed word or a reordered row is caught.
struct Row {
  // The key under which the sentence is looked up and which a Said built from the row carries.
  const char* code;
  // The exact sentence, with placeholders such as {name} left unfilled.
  const char* english;
};
const Row expected_rows[] = {
    {"bad_credentials", "The username or password is wrong."},
    {"signed_out", "You are signed out. Sign in again."},
    {"disabled", "This account is disabled or has expired. Ask whoever runs your VPN."},
    {"must_change_password", "Choose your own password before connecting."},
    {"pc_removed", "This PC was removed from the VPN. Sign in again to add it back."},
    {"too_many_pcs",
     "You already use the VPN on as many PCs as you are allowed. Ask for one to be removed."},
    {"not_registered", "This PC is not registered yet."},
    {"rate_limited", "Too many attempts. Wait a minute and try again."},
    {"not_yours",
     "This PC's VPN was signed in by another Linux user. Only they, or an administrator, can "
     "change it."},
    {"caller_unknown",
     "The VPN service could not tell which Linux user is asking, so it changed nothing."},
    {"type_credentials", "Type your username and password."},
    {"sign_in_first", "Sign in first."},
    {"password_changed", "Your password was changed."},
    {"use_workspace_address",
     "This username is in more than one workspace on this server. Type your workspace's own "
     "address as the server; whoever runs your VPN can give it to you."},
    {"ws_empty", "Type your workspace's name."},
    {"ws_no_base", "This app was built without a workspace domain; type the server's full address."},
    {"ws_rule", "A workspace name is 3 to 30 letters, digits and hyphens."},
    {"server_empty", "Type the VPN server's address."},
    {"server_https", "The server must be reached over https."},
    {"server_not_address", "That is not a server address."},
    {"server_just_name", "Type just the server's name, for example vpn.example.com"},
    {"ws_not_workspace",
     "That is not a workspace address. Type just the workspace's name, or choose Own server."},
    {"port_rule", "The port is a number from 1 to 65535."},
    {"ws_or_credentials", "The workspace name, username or password is wrong. Check them again."},
    {"unreachable",
     "The server could not be reached. Check the address and this PC's internet connection."},
    {"profile_duplicate", "The profile {name} already uses this account."},
    {"profile_limit", "At most 10 profiles. Delete one to add another."},
    {"label_rule", "A profile name is 1 to 40 characters."},
    {"label_taken", "Another profile already has that name."},
    {"profile_not_found", "That profile is not on this PC any more."},
    {"edit_done", "Profile updated. This PC is now signed in as {user} at {ws}."},
    {"edit_old_kept",
     "Profile updated. This PC is still listed at {old_ws} ({old_user}) because the old server "
     "could not be reached; your VPN administrator can remove it in the console."},
    {"delete_done", "The profile {name} was deleted."},
    {"delete_unreachable",
     "The server could not be reached, so this PC is still listed in the workspace {ws}."},
    {"delete_needs_signin",
     "This profile is not signed in. Type the password so this PC is removed from the workspace "
     "{ws}."},
    {"other_account", "The VPN is in use by another Linux account on this PC."},
    {"state_not_saved", "This PC could not save your profiles: {reason}. It keeps trying."},
};

TEST(SaidTable, EveryRowInOrderWithItsExactSentence) {
  // The counts are compared first, so a missing or extra row fails before the loop indexes past
  // either table.
  ASSERT_EQ(std::size(expected_rows), vornik::said_table.size());
  for (std::size_t i = 0; i < std::size(expected_rows); ++i) {
    SCOPED_TRACE(expected_rows[i].code);
    EXPECT_EQ(vornik::said_table[i].code, expected_rows[i].code);
    EXPECT_EQ(vornik::said_table[i].english, expected_rows[i].english);
  }
}

TEST(SaidTable, EveryCodeIsFoundFromItsEnglishTemplate) {
  for (const Row& row : expected_rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(code_of_english(row.english), row.code);
    // A Said built from the English alone has the sentence as its text, the row's code and no
    // params; the said_from_str form must agree with it.
    const Said from_owned = said_from_english(row.english);
    EXPECT_EQ(from_owned, (Said{row.english, row.code, {}}));
    EXPECT_EQ(said_from_str(row.english), from_owned);
  }
}

TEST(SaidTable, ServerJustNameEndsWithAServerNameAndNoFullStop) {
  // The sentence must end with example_server_name, and that name must look like a bare host name:
  // it has a dot but no trailing full stop, no scheme and no port.
  const std::string_view sentence = vornik::english_of("server_just_name");
  const std::string_view lead = "Type just the server's name, for example ";
  ASSERT_TRUE(sentence.starts_with(lead));
  const std::string_view example = sentence.substr(lead.size());
  EXPECT_EQ(example, vornik::example_server_name);
  EXPECT_NE(example.find('.'), std::string_view::npos);
  EXPECT_FALSE(example.ends_with('.'));
  EXPECT_EQ(example.find("://"), std::string_view::npos);
  EXPECT_EQ(example.find(':'), std::string_view::npos);
}

TEST(SaidTable, EnglishOfUnknownCodeIsEmpty) {
  // An unknown or empty code gives an empty sentence rather than failing; a known code gives its
  // template unfilled.
  EXPECT_EQ(vornik::english_of("no_such_code"), "");
  EXPECT_EQ(vornik::english_of(""), "");
  EXPECT_EQ(vornik::english_of("delete_done"), "The profile {name} was deleted.");
}

// Texts that are no row of the table travel with an empty code and their own text.
TEST(SaidTable, SentencesNotInTheTableHaveAnEmptyCode) {
  // Matching is on the exact bytes, with no trimming, no case folding and no allowance for a
  // missing or extra full stop; a template that is already filled in is not recognised.
  const char* cases[] = {
      "",
      "the server's profile: missing field `address`",
      "the username or password is wrong.",     // letter case
      "The username or password is wrong. ",    // trailing blank
      " The username or password is wrong.",    // leading blank
      "The username or password is wrong",      // no full stop
      "Type just the server's name, for example vpn.example.com.",
      "The profile Home already uses this account.",  // a filled template is no row
      "The username or password is wrong.\n",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(code_of_english(text), "");
    // Such a text stays as the Said's text, with no params.
    EXPECT_EQ(said_from_str(text), (Said{text, "", {}}));
  }
}

TEST(SaidTable, TextWithANulByteIsNoRow) {
  std::string text{"Sign in first."};
  text.push_back('\0');
  // The lookup compares the full length of the string_view, so an embedded NUL is one more
  // character and the text no longer matches; dropping it gives the row again.
  EXPECT_EQ(code_of_english(text), "");
  EXPECT_EQ(code_of_english(std::string_view{text}.substr(0, text.size() - 1)), "sign_in_first");
}

struct WithCase {
  const char* name;
  std::string template_text;
  std::vector<SaidPair> pairs;
  Said expected;
};

TEST(SaidWith, FillsPlaceholdersPairByPair) {
  // Pairs are applied in order, each replacing every {key} in the text so far, so a value holding
  // a later key is filled by that later pair, while one holding an earlier key or its own stays.
  // Because the code comes from the template, a template outside the table keeps an empty code
  // even when filled to a row's sentence. Params are the pairs as given; with a repeated key the
  // first pair fills and leaves nothing for the second.
  const std::vector<WithCase> cases = {
      {"one key",
       "The profile {name} already uses this account.",
       {{"name", "Home"}},
       {"The profile Home already uses this account.", "profile_duplicate", {{"name", "Home"}}}},
      {"two keys in the given order",
       "Profile updated. This PC is now signed in as {user} at {ws}.",
       {{"ws", "acme"}, {"user", "ana"}},
       {"Profile updated. This PC is now signed in as ana at acme.",
        "edit_done",
        {{"ws", "acme"}, {"user", "ana"}}}},
      {"keys that share a prefix",
       "Profile updated. This PC is still listed at {old_ws} ({old_user}) because the old server "
       "could not be reached; your VPN administrator can remove it in the console.",
       {{"old_ws", "acme"}, {"old_user", "ana"}},
       {"Profile updated. This PC is still listed at acme (ana) because the old server could not "
        "be reached; your VPN administrator can remove it in the console.",
        "edit_old_kept",
        {{"old_ws", "acme"}, {"old_user", "ana"}}}},
      {"a key that occurs twice is filled in both places",
       "{ws} and {ws}",
       {{"ws", "acme"}},
       {"acme and acme", "", {{"ws", "acme"}}}},
      {"a key not in the template leaves the text and still stands in params",
       "The profile {name} was deleted.",
       {{"ws", "acme"}, {"name", "Work"}},
       {"The profile Work was deleted.", "delete_done", {{"ws", "acme"}, {"name", "Work"}}}},
      {"a value holding a later key's placeholder is filled by that later pair",
       "Profile updated. This PC is now signed in as {user} at {ws}.",
       {{"user", "{ws}"}, {"ws", "acme"}},
       {"Profile updated. This PC is now signed in as acme at acme.",
        "edit_done",
        {{"user", "{ws}"}, {"ws", "acme"}}}},
      {"a value holding an earlier key's placeholder stays as it is",
       "Profile updated. This PC is now signed in as {user} at {ws}.",
       {{"user", "ana"}, {"ws", "{user}"}},
       {"Profile updated. This PC is now signed in as ana at {user}.",
        "edit_done",
        {{"user", "ana"}, {"ws", "{user}"}}}},
      {"a value holding its own placeholder is not filled again",
       "The profile {name} was deleted.",
       {{"name", "{name}{name}"}},
       {"The profile {name}{name} was deleted.", "delete_done", {{"name", "{name}{name}"}}}},
      {"a table template keeps its code whatever the values",
       "The profile {name} was deleted.",
       {{"name", ""}},
       {"The profile  was deleted.", "delete_done", {{"name", ""}}}},
      {"no pairs: the template stays, with its code",
       "The profile {name} was deleted.",
       {},
       {"The profile {name} was deleted.", "delete_done", {}}},
      {"a template not in the table keeps the empty code even when filled to a row's sentence",
       "Sign in {what}.",
       {{"what", "first"}},
       {"Sign in first.", "", {{"what", "first"}}}},
      {"a row without placeholders made with said_with keeps its code",
       "Sign in first.",
       {{"x", "y"}},
       {"Sign in first.", "sign_in_first", {{"x", "y"}}}},
      {"the empty template",
       "",
       {{"a", "b"}},
       {"", "", {{"a", "b"}}}},
      {"an empty key fills {}",
       "a{}b{",
       {{"", "-"}},
       {"a-b{", "", {{"", "-"}}}},
      {"braces in the value and non-ASCII text are copied as they are",
       "The profile {name} already uses this account.",
       {{"name", "Kantor {pusat} é"}},
       {"The profile Kantor {pusat} é already uses this account.",
        "profile_duplicate",
        {{"name", "Kantor {pusat} é"}}}},
      {"a key given twice keeps both pairs; the first fills",
       "The profile {name} was deleted.",
       {{"name", "A"}, {"name", "B"}},
       {"The profile A was deleted.", "delete_done", {{"name", "A"}, {"name", "B"}}}},
  };
  for (const WithCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(said_with(c.template_text, c.pairs), c.expected);
  }
}

TEST(SaidWith, InitializerListFormMatchesTheSpanForm) {
  // english_of supplies the row's template, so the code is found from it. The braced list uses the
  // initializer-list overload, which must give the same Said as the span form.
  const Said said = said_with(vornik::english_of("delete_unreachable"), {{"ws", "acme"}});
  EXPECT_EQ(said.text,
            "The server could not be reached, so this PC is still listed in the workspace acme.");
  EXPECT_EQ(said.code, "delete_unreachable");
  EXPECT_EQ(said.params, (Params{{"ws", "acme"}}));
}

TEST(SaidWith, NonOverlappingLeftToRightReplacement) {
  // "{a}" occurs at 0 and 3; the value "{" plus the rest must not join with the
  // following text into a new pattern within the same pass.
  const Said said = said_with("{a}{a}a}", {{"a", "{a"}});
  // The matches at 0 and 3 each become "{a" and the trailing "a}" is copied as it is, so "{a" +
  // "{a" + "a}" gives this result without the text being scanned again.
  EXPECT_EQ(said.text, "{a{aa}");
}

}  // namespace
