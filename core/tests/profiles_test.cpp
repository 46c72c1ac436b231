/*
 * Tests the rules applied to a list of ProfileRecord: when two records name the same account,
 * checks on new profiles and on labels, the default label built from a server's workspace name or
 * host, moving and renaming a record, and the ordered step plans for editing and deleting a
 * profile. Functions take the record vector and ids and return either a value or a ProfileRefusal
 * whose kind tells which rule refused. Several take a workspace domain, and their shorter forms
 * use built_in_workspace_domain.
 */
#include "profiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text.h"
#include "workspace_domain.h"

namespace vornik {
namespace {

// no_domain is empty, and with it workspace_of finds no name, so the label base falls back to the
// host.
constexpr std::string_view domain = "vornik.id";
constexpr std::string_view no_domain = "";

// Sets only id, label, server and username; every other field keeps its default.
ProfileRecord record(std::string id, std::string label, std::string server, std::string username) {
  ProfileRecord r;
  r.id = std::move(id);
  r.label = std::move(label);
  r.server = std::move(server);
  r.username = std::move(username);
  return r;
}

std::vector<ProfileRecord> numbered_records(int count) {
  std::vector<ProfileRecord> records;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    records.push_back(record("0000000" + n, "label " + n, "https://s" + n + ".example", "user" + n));
  }
  return records;
}

using Kind = ProfileRefusal::Kind;

// The words follow the enumerator order 0 to 4 and are matched by exact bytes, so "Fine" and ""
// are refused.
TEST(LastStateWords, RoundTripInOrderAndRefuseOthers) {
  const std::string_view words[] = {"fine", "needs_signin", "disabled", "removed", "limit"};
  for (std::size_t i = 0; i < 5; ++i) {
    const auto state = static_cast<LastState>(i);
    EXPECT_EQ(last_state_word(state), words[i]);
    EXPECT_EQ(last_state_from_word(words[i]), state);
  }
  EXPECT_EQ(last_state_from_word("Fine"), std::nullopt);
  EXPECT_EQ(last_state_from_word(""), std::nullopt);
}

// The given server and username are trimmed of blanks, U+00A0 and U+3000 included, and compared
// with ASCII case folded; a trailing slash still makes another account.
TEST(SameAccount, FoldsAsciiCaseAndTrimsOnlyTheGivenTexts) {
  const ProfileRecord r = record("a", "A", "https://vpn.example", "Ana");
  struct Case {
    std::string_view record_server;
    std::string_view server;
    std::string_view username;
    bool same;
  };
  const Case cases[] = {
      {"https://vpn.example", "https://vpn.example", "Ana", true},
      {"https://vpn.example", "HTTPS://VPN.Example", "ANA", true},
      {"https://vpn.example", " \u00A0https://vpn.example\t", " ana\u3000", true},
      {"https://vpn.example", "https://vpn.example/", "ana", false},
      {"https://vpn.example", "https://vpn.example", "anna", false},
      // The record's own texts are compared as stored, without trimming.
      {" https://vpn.example", "https://vpn.example", "Ana", false},
  };
  for (const Case& c : cases) {
    ProfileRecord stored = r;
    stored.server = std::string(c.record_server);
    EXPECT_EQ(same_account(stored, c.server, c.username), c.same) << c.server << " " << c.username;
  }
  // Non-ASCII letters are not folded: another case is another account.
  const ProfileRecord umlaut = record("b", "B", "https://büro.example", "Jörg");
  // "Ü" and "ü" differ, so only ASCII letters may change case.
  EXPECT_FALSE(same_account(umlaut, "https://BÜRO.example", "jörg"));
  EXPECT_TRUE(same_account(umlaut, "HTTPS://büro.EXAMPLE", "JöRG"));
  EXPECT_FALSE(same_account(umlaut, "https://büro.example", "JÖRG"));
}

// find_other_same_account skips the record with the given id, and an empty id skips none, so the
// first match comes back. find_profile_record compares ids byte for byte and returns a pointer
// into the vector, which the non-const form lets the caller change.
TEST(FindRecords, SkipTheGivenIdAndMatchIdsExactly) {
  const std::vector<ProfileRecord> records = {
      record("aaaaaaaa", "One", "https://a.example", "ana"),
      record("bbbbbbbb", "Two", "https://a.example", "ANA"),
  };
  const ProfileRecord* other =
      find_other_same_account(records, "https://a.example", "ana", "aaaaaaaa");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->id, "bbbbbbbb");
  EXPECT_EQ(find_other_same_account(records, "https://a.example", "ana", "")->id, "aaaaaaaa");
  EXPECT_EQ(find_other_same_account(records, "https://b.example", "ana", ""), nullptr);

  EXPECT_EQ(find_profile_record(records, "bbbbbbbb"), &records[1]);
  EXPECT_EQ(find_profile_record(records, "BBBBBBBB"), nullptr);
  EXPECT_EQ(find_profile_record(records, ""), nullptr);
  std::vector<ProfileRecord> changeable = records;
  find_profile_record(changeable, "aaaaaaaa")->label = "Renamed";
  EXPECT_EQ(changeable[0].label, "Renamed");
}

// Ten records are the limit, yet a duplicate account among them is reported as a duplicate with
// that record's id and label; the limit refusal carries an empty id and label, and nine records
// still take a new account.
TEST(CheckNewProfile, DuplicateComesBeforeTheLimit) {
  std::vector<ProfileRecord> ten = numbered_records(10);
  const auto duplicate = check_new_profile(ten, " HTTPS://S7.example ", "USER7");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(), (ProfileRefusal{Kind::duplicate, "00000007", "label 7"}));

  const auto limit = check_new_profile(ten, "https://new.example", "user");
  ASSERT_FALSE(limit);
  EXPECT_EQ(limit.error(), (ProfileRefusal{Kind::limit, "", ""}));

  const std::vector<ProfileRecord> nine = numbered_records(9);
  EXPECT_TRUE(check_new_profile(nine, "https://new.example", "user"));
  const auto nine_duplicate = check_new_profile(nine, "https://s0.example", "user0");
  ASSERT_FALSE(nine_duplicate);
  EXPECT_EQ(nine_duplicate.error().kind, Kind::duplicate);
}

// check_label trims blanks and allows at most 40 characters, not bytes. It refuses an empty result
// and any C0 control, DEL or C1 control inside, and refuses a label another record holds in
// Unicode lower case, skipping the record with the given id. On success it returns the trimmed
// label.
TEST(CheckLabel, TrimsCountsCharactersAndRefusesControlsAndTakenLabels) {
  const std::vector<ProfileRecord> records = {
      record("aaaaaaaa", "Office", "https://a.example", "ana"),
      record("bbbbbbbb", "Büro", "https://b.example", "ben"),
  };
  const std::string forty_umlauts = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "ä";
    return s;
  }();
  const std::string forty_emoji = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "\U0001F600";
    return s;
  }();
  struct Case {
    std::string label;
    std::string id;
    std::optional<std::string> accepted;  // none: refused with `kind`
    Kind kind;
  };
  // The kind of an accepted case is never read.
  const Case cases[] = {
      {"  Home  ", "", "Home", Kind::label_rule},
      {forty_umlauts, "", forty_umlauts, Kind::label_rule},  // 40 characters, 80 bytes
      {forty_umlauts + "a", "", std::nullopt, Kind::label_rule},
      {std::string(41, 'x'), "", std::nullopt, Kind::label_rule},
      {"", "", std::nullopt, Kind::label_rule},
      {" \t\u00A0 ", "", std::nullopt, Kind::label_rule},
      {"Home\tOffice", "", std::nullopt, Kind::label_rule},
      {"Home\u007F", "", std::nullopt, Kind::label_rule},
      {"Home\u0085x", "", std::nullopt, Kind::label_rule},  // a C1 control inside
      {"Home\u00A0Office", "", "Home\u00A0Office", Kind::label_rule},  // first non-control
      {"OFFICE", "", std::nullopt, Kind::label_taken},
      {"BÜRO", "", std::nullopt, Kind::label_taken},  // Unicode lower case, not only ASCII
      {" office ", "aaaaaaaa", "office", Kind::label_rule},  // its own label is never taken
      {"office", "bbbbbbbb", std::nullopt, Kind::label_taken},
      // The bounds of the rule: 40 characters after the trim, the edges of both control ranges.
      {"  " + std::string(40, 'x') + "\t", "", std::string(40, 'x'), Kind::label_rule},
      {forty_emoji, "", forty_emoji, Kind::label_rule},  // 40 characters, 160 bytes
      {"a\x1F" "b", "", std::nullopt, Kind::label_rule},
      {"a b", "", "a b", Kind::label_rule},
      {"a~b", "", "a~b", Kind::label_rule},
      {"a\u0080b", "", std::nullopt, Kind::label_rule},
      {"a\u009Fb", "", std::nullopt, Kind::label_rule},
      {"a\u00A1b", "", "a\u00A1b", Kind::label_rule},
  };
  for (const Case& c : cases) {
    const auto checked = check_label(records, c.label, c.id);
    if (c.accepted) {
      ASSERT_TRUE(checked) << c.label;
      EXPECT_EQ(*checked, *c.accepted);
    } else {
      ASSERT_FALSE(checked) << c.label;
      EXPECT_EQ(checked.error(), (ProfileRefusal{c.kind, "", ""})) << c.label;
    }
  }
}

// Greek capitals fold to the lower-case text they match, a shorter text differs, and an empty list
// leaves every label free.
TEST(LabelIsFree, ComparesInUnicodeLowerCaseAndSkipsTheGivenId) {
  const std::vector<ProfileRecord> records = {record("aaaaaaaa", "ΟΔΟΣ", "s", "u")};
  EXPECT_FALSE(label_is_free(records, "", "οδος"));
  EXPECT_TRUE(label_is_free(records, "aaaaaaaa", "οδος"));
  EXPECT_TRUE(label_is_free(records, "", "οδο"));
  EXPECT_TRUE(label_is_free({}, "", "anything"));
}

TEST(ServerHost, DropsOnlyTheLowerCasePrefixAndTrailingSlashes) {
  struct Case {
    std::string_view server;
    std::string_view host;
  };
  const Case cases[] = {
      {"  https://vpn.example.com//  ", "vpn.example.com"},
      {"HTTPS://vpn.example.com", "HTTPS://vpn.example.com"},
      {"https://vpn.example.com:8443/", "vpn.example.com:8443"},
      {"https://vpn.example.com/path", "vpn.example.com/path"},
      {"vpn.example.com", "vpn.example.com"},
      {"https://", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(server_host(c.server), c.host) << c.server;
}

// workspace_of folds the host's case and looks for "v-", a name without dots, then "." and the
// domain, which is trimmed, folded and stripped of its outer dots; a port makes it fail.
TEST(WorkspaceOf, FindsTheNameBetweenThePrefixAndTheDomain) {
  struct Case {
    std::string_view server;
    std::string_view domain;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"https://v-Acme.VORNIK.ID", domain, "acme"},
      {"  https://v-acme.vornik.id/  ", domain, "acme"},
      {"v-acme.vornik.id", domain, "acme"},
      {"https://v-ac_me!.vornik.id", domain, "ac_me!"},  // any character but "." may stand there
      {"https://v-acme.vornik.id:443", domain, std::nullopt},
      {"https://v-a.b.vornik.id", domain, std::nullopt},
      {"https://v-.vornik.id", domain, std::nullopt},
      {"https://acme.vornik.id", domain, std::nullopt},
      {"https://v-acme.other.id", domain, std::nullopt},
      {"https://v-vornik.id", domain, std::nullopt},  // too short to hold "v-" and ".vornik.id"
      {"https://v-acme.vornik.id", " .Vornik.ID. ", "acme"},  // the domain is trimmed and folded
      {"https://v-acme.vornik.id", no_domain, std::nullopt},
      {"https://v-acme.", " . ", std::nullopt},
      {"https://v-acme.xy", "xy", "acme"},  // a suffix of 3 bytes is enough here
      {"https://v-acme.x", "x", std::nullopt},  // a suffix of 2 bytes is no domain
  };
  for (const Case& c : cases) {
    EXPECT_EQ(workspace_of(c.server, c.domain), c.name) << c.server << " on " << c.domain;
  }
}

// The shorter forms must equal passing built_in_workspace_domain explicitly.
TEST(WorkspaceOf, TheShortFormsUseTheBuiltInDomain) {
  const std::string server = "https://v-acme." + std::string(built_in_workspace_domain());
  EXPECT_EQ(workspace_of(server), workspace_of(server, built_in_workspace_domain()));
  EXPECT_EQ(label_base(server), label_base(server, built_in_workspace_domain()));
  EXPECT_EQ(default_label(server, "ana", {}, ""),
            default_label(server, "ana", {}, "", built_in_workspace_domain()));
}

// label_base is the workspace name when there is one, and otherwise the host from server_host.
TEST(LabelBase, IsTheWorkspaceNameOrElseTheHost) {
  EXPECT_EQ(label_base("https://v-acme.vornik.id", domain), "acme");
  EXPECT_EQ(label_base("https://v-acme.vornik.id", no_domain), "v-acme.vornik.id");
  EXPECT_EQ(label_base(" https://vpn.example.com:8443/ ", domain), "vpn.example.com:8443");
}

// The candidates are the base, then "base (username)", then that form with a blank and a counter
// from 2; each is checked against the other labels in Unicode lower case, so "ACME (BEN)" blocks
// "acme (ben)".
TEST(DefaultLabel, TriesTheBaseThenTheUsernameThenACounter) {
  const std::string server = "https://v-acme.vornik.id";
  std::vector<ProfileRecord> records;
  EXPECT_EQ(default_label(server, "ana", records, "", domain), "acme");

  records.push_back(record("aaaaaaaa", "acme", server, "ana"));
  EXPECT_EQ(default_label(server, "ben", records, "", domain), "acme (ben)");
  // Skipping a profile's own id frees its own label.
  EXPECT_EQ(default_label(server, "ana", records, "aaaaaaaa", domain), "acme");

  records.push_back(record("bbbbbbbb", "ACME (BEN)", "https://own.example", "zed"));
  EXPECT_EQ(default_label(server, "ben", records, "", domain), "acme (ben) 2");
  records.push_back(record("cccccccc", "acme (ben) 2", "https://c.example", "x"));
  records.push_back(record("dddddddd", "acme (ben) 3", "https://d.example", "x"));
  // Counters 2 and 3 are taken, so the search goes on to 4.
  EXPECT_EQ(default_label(server, "ben", records, "", domain), "acme (ben) 4");

  // Without a workspace domain the base is the host.
  EXPECT_EQ(default_label(server, "ben", {}, "", no_domain), "v-acme.vornik.id");
}

// The 38-character host plus " (ben)" makes 44 characters; cut to 40, only " (" of the username
// form is left.
TEST(DefaultLabel, CutsEveryCandidateToFortyCharacters) {
  const std::string long_host = std::string(30, 'h') + ".example";  // 38 characters
  const std::string server = "https://" + long_host;
  std::vector<ProfileRecord> records = {record("aaaaaaaa", long_host, server, "ana")};
  // "hhh….example (ben)" cut to 40 characters.
  EXPECT_EQ(default_label(server, "ben", records, "", domain), long_host + " (");

  // The 45 characters are cut to 40; since "ä" takes two bytes, those 40 characters take 41 bytes.
  const std::string umlaut_host = std::string("ä") + std::string(44, 'x');  // 45 characters
  const std::string label = default_label("https://" + umlaut_host, "u", {}, "", domain);
  EXPECT_EQ(count_chars(label), 40u);
  EXPECT_EQ(label, umlaut_host.substr(0, 41));  // 40 characters are 41 bytes here
}

// Counter 10 would make 34 + 4 + 3 = 41 characters; the cut to 40 drops the 0, and since the label
// ending in " 1" is free, it is returned.
TEST(DefaultLabel, FollowsTheCounterWhenTheCutLeavesOneDigit) {
  // With a base of 34 characters, " (u)" and a blank, the counter's first digit is the 40th.
  const std::string base = std::string(34, 'b');
  const std::string server = "https://" + base;
  const std::string with_user = base + " (u)";  // 38 characters
  std::vector<ProfileRecord> records = {record("00000000", base, server, "x"),
                                        record("00000001", with_user, server, "y")};
  for (int digit = 2; digit <= 9; ++digit) {
    records.push_back(record("1000000" + std::to_string(digit), with_user + " " + std::to_string(digit),
                             server, "z" + std::to_string(digit)));
  }
  // Counters 2 to 9 are taken; counter 10 shows as "1".
  EXPECT_EQ(default_label(server, "u", records, "", domain), with_user + " 1");
}

// The 36-character base plus " (someone)" cut to 40 leaves base + " (so", which the second record
// gets; every later label must still be free and at most 40 characters.
TEST(DefaultLabel, AlwaysEndsWithAFreeLabelWhenTheCutHidesTheCounter) {
  // Base and username fill the 40 characters: every numbered form equals the second form.
  const std::string base = std::string(36, 'w');
  const std::string server = "https://" + base;
  std::vector<ProfileRecord> records;
  for (int i = 0; i < 12; ++i) {
    // The last digit of i, plus an "x" from the eleventh record on, keeps all twelve ids distinct.
    const std::string id = "a000000" + std::to_string(i % 10) + (i >= 10 ? "x" : "");
    // Each label is computed against the records made so far, so every call has to find a new free
    // label.
    std::string label = default_label(server, "someone", records, "", domain);
    EXPECT_LE(count_chars(label), 40u);
    EXPECT_TRUE(label_is_free(records, "", label)) << label;
    records.push_back(record(id, label, server, "user" + std::to_string(i)));
  }
  EXPECT_EQ(records[0].label, base);
  EXPECT_EQ(records[1].label, base + " (so");
  EXPECT_EQ(records[2].label, base + " ( 2");  // shortened to leave room for " 2"
  EXPECT_EQ(records[3].label, base + " ( 3");
  EXPECT_EQ(records[10].label, base + "  10");  // 37 characters, then " 10"
  EXPECT_EQ(records[11].label, base + "  11");
}

// The move sets server, typed and username and, since the label was not chosen, gives a default
// label from the new workspace. It resets peer_id, must_change_password, last_state, last_sites
// and last_connected_at, while created_at and last_used_at stay and other records are untouched.
TEST(ChangeProfileAccount, MovesTheRecordAndForgetsTheDevice) {
  ProfileRecord moved = record("aaaaaaaa", "acme", "https://v-acme.vornik.id", "ana");
  moved.typed = "acme";
  moved.peer_id = "peer-1";
  moved.must_change_password = true;
  moved.last_state = LastState::disabled;
  moved.last_sites = 4;
  moved.created_at = 100;
  moved.last_used_at = 200;
  moved.last_connected_at = 300;
  std::vector<ProfileRecord> records = {moved, record("bbbbbbbb", "other", "https://o.example", "ol")};

  ASSERT_TRUE(change_profile_account(records, "aaaaaaaa", "https://v-beta.vornik.id", "Beta",
                                     "bob", domain));
  ProfileRecord expected = moved;
  expected.label = "beta";
  expected.server = "https://v-beta.vornik.id";
  expected.typed = "Beta";
  expected.username = "bob";
  expected.peer_id = "";
  expected.must_change_password = false;
  expected.last_state = LastState::fine;
  expected.last_sites = 0;
  expected.last_connected_at = 0;
  EXPECT_EQ(records[0], expected);
  EXPECT_EQ(records[1].label, "other");
}

// With label_custom set the label survives the move; the duplicate check comes before the id
// lookup, so an unknown id with a taken account reports the duplicate.
TEST(ChangeProfileAccount, KeepsAChosenLabelAndRefusesDuplicatesFirst) {
  ProfileRecord own = record("aaaaaaaa", "My VPN", "https://a.example", "ana");
  own.label_custom = true;
  std::vector<ProfileRecord> records = {own, record("bbbbbbbb", "B", "https://b.example", "ben")};

  ASSERT_TRUE(change_profile_account(records, "aaaaaaaa", "https://c.example", "c.example", "cy", domain));
  EXPECT_EQ(records[0].label, "My VPN");
  EXPECT_TRUE(records[0].label_custom);
  EXPECT_EQ(records[0].server, "https://c.example");

  const auto duplicate =
      change_profile_account(records, "zzzzzzzz", "https://B.example", "b", "BEN", domain);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(), (ProfileRefusal{Kind::duplicate, "bbbbbbbb", "B"}));

  const auto missing = change_profile_account(records, "zzzzzzzz", "https://d.example", "d", "d", domain);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::not_found);

  // The record's own account is no duplicate of itself.
  EXPECT_TRUE(change_profile_account(records, "bbbbbbbb", "https://b.example", "b", "ben", domain));
}

TEST(ChangeProfileAccount, ANewDefaultLabelAvoidsTheOthersButNotItsOwnOldLabel) {
  std::vector<ProfileRecord> records = {record("aaaaaaaa", "c.example", "https://a.example", "ana"),
                                        record("bbbbbbbb", "a.example", "https://c.example", "cy")};
  ASSERT_TRUE(change_profile_account(records, "aaaaaaaa", "https://c.example", "c", "ana", domain));
  EXPECT_EQ(records[0].label, "c.example");  // its own old label does not block it
  // Record a now holds "c.example", so record b's new default falls back to the username form.
  ASSERT_TRUE(change_profile_account(records, "bbbbbbbb", "https://c.example", "c", "bo", domain));
  EXPECT_EQ(records[1].label, "c.example (bo)");
}

// The label rule is checked first, then whether the label is taken, and only then the id, so an
// unknown id with a bad label reports the label; no refusal changes any record.
TEST(RenameProfileRecord, TestsTheLabelBeforeTheId) {
  std::vector<ProfileRecord> records = {record("aaaaaaaa", "acme", "https://a.example", "ana"),
                                        record("bbbbbbbb", "Home", "https://b.example", "ben")};
  struct Case {
    std::string_view id;
    std::string_view label;
    std::optional<Kind> refused;
  };
  const Case cases[] = {
      {"zzzzzzzz", "\t", Kind::label_rule},
      {"zzzzzzzz", "home", Kind::label_taken},
      {"zzzzzzzz", "Fresh", Kind::not_found},
      {"aaaaaaaa", "HOME", Kind::label_taken},
      {"aaaaaaaa", std::string_view("bad\0label", 9), Kind::label_rule},
  };
  for (const Case& c : cases) {
    const auto renamed = rename_profile_record(records, c.id, c.label);
    ASSERT_FALSE(renamed) << c.label;
    EXPECT_EQ(renamed.error().kind, *c.refused) << c.label;
  }
  EXPECT_EQ(records[0].label, "acme");
  EXPECT_FALSE(records[0].label_custom);

  // A successful rename stores the trimmed label with its case as given and marks it as chosen
  // with label_custom.
  ASSERT_TRUE(rename_profile_record(records, "aaaaaaaa", "  ACME  "));
  EXPECT_EQ(records[0].label, "ACME");
  EXPECT_TRUE(records[0].label_custom);
}

// An account change wins over a label change. The account is compared as same_account does, while
// the label is trimmed and then compared byte for byte, so "office" counts as an edit.
TEST(CompareIdentityEdit, TestsTheAccountFirstThenTheLabelByteForByte) {
  const ProfileRecord r = record("aaaaaaaa", "Office", "https://a.example", "ana");
  struct Case {
    std::string_view label;
    std::string_view server;
    std::string_view username;
    IdentityEdit edit;
  };
  const Case cases[] = {
      {"Office", "https://a.example", "ana", IdentityEdit::nothing},
      {"  Office\u00A0", " HTTPS://A.EXAMPLE ", "ANA", IdentityEdit::nothing},
      {"office", "https://a.example", "ana", IdentityEdit::label},
      {"Other", "https://a.example", "ana", IdentityEdit::label},
      {"Office", "https://a.example", "anna", IdentityEdit::account},
      {"Other", "https://b.example", "ana", IdentityEdit::account},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_identity_edit(r, c.label, c.server, c.username), c.edit) << c.label;
  }
}

// The plan always starts with sign_in and ends with store_identity and refresh_profile. A release
// step comes only when signed in: by removing when there is a device, by sign out otherwise.
// forget_device comes when there is a device or a key, and old_kept is true only for a device
// without a sign-in.
TEST(EditSteps, FollowTheOldProfilesDeviceTokenAndKey) {
  using S = EditStep;
  struct Case {
    bool signed_in;
    bool device;
    bool key;
    std::vector<EditStep> steps;
    bool old_kept;
  };
  const Case cases[] = {
      {true, true, true, {S::sign_in, S::release_by_removing, S::forget_device, S::store_identity, S::refresh_profile}, false},
      {true, true, false, {S::sign_in, S::release_by_removing, S::forget_device, S::store_identity, S::refresh_profile}, false},
      {true, false, true, {S::sign_in, S::release_by_sign_out, S::forget_device, S::store_identity, S::refresh_profile}, false},
      {true, false, false, {S::sign_in, S::release_by_sign_out, S::store_identity, S::refresh_profile}, false},
      {false, true, true, {S::sign_in, S::forget_device, S::store_identity, S::refresh_profile}, true},
      {false, true, false, {S::sign_in, S::forget_device, S::store_identity, S::refresh_profile}, true},
      {false, false, true, {S::sign_in, S::forget_device, S::store_identity, S::refresh_profile}, false},
      {false, false, false, {S::sign_in, S::store_identity, S::refresh_profile}, false},
  };
  for (const Case& c : cases) {
    // edit_steps takes device before signed_in, not in the order of Case's fields.
    EXPECT_EQ(edit_steps(c.device, c.signed_in, c.key), (EditPlan{c.steps, c.old_kept}))
        << c.signed_in << c.device << c.key;
  }
  // The steps carry the numbers by which they are known.
  EXPECT_EQ(static_cast<int>(S::release_by_sign_out), 2);
  EXPECT_EQ(static_cast<int>(S::refresh_profile), 5);
}

// With a key the device is registered and then removed; without one the token is signed out.
TEST(DeleteSteps, RegisterAndRemoveWithAKeyElseSignOut) {
  EXPECT_EQ(delete_steps(true), (std::vector<DeleteStep>{DeleteStep::sign_in, DeleteStep::register_device,
                                                         DeleteStep::remove_device, DeleteStep::end}));
  EXPECT_EQ(delete_steps(false),
            (std::vector<DeleteStep>{DeleteStep::sign_in, DeleteStep::sign_out_token, DeleteStep::end}));
  EXPECT_EQ(static_cast<int>(DeleteStep::register_device), 5);
  EXPECT_EQ(static_cast<int>(DeleteStep::end), 8);
}

// An empty owner lets any caller change the profile, and a Caller whose second member is true may
// change any profile. Otherwise the sid must equal the owner byte for byte, so an empty sid or a
// lower-case "s" is refused.
TEST(CallerMayChange, OwnerlessIsOpenAdministratorsMayAllOthersOnlyTheirOwn) {
  struct Case {
    Caller caller;
    std::string_view owner;
    bool may;
  };
  const Case cases[] = {
      {{"", false}, "", true},
      {{"S-1-22-1-1000", false}, "", true},
      {{"", false}, "S-1-22-1-1000", false},
      {{"", true}, "S-1-22-1-1000", true},
      {{"S-1-22-1-0", true}, "S-1-22-1-1000", true},
      {{"S-1-22-1-1000", false}, "S-1-22-1-1000", true},
      {{"S-1-22-1-1001", false}, "S-1-22-1-1000", false},
      {{"s-1-22-1-1000", false}, "S-1-22-1-1000", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(caller_may_change(c.caller, c.owner), c.may) << c.caller.sid << " " << c.owner;
  }
}

}  // namespace
}  // namespace vornik
