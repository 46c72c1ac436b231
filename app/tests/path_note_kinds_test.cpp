// The kinds by which a coordinator's notes are counted: one per form of note, whatever peer, key
// text, endpoint or network the coordinator put in it.
#include "tunnel/path_note_kinds.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "path_test_keys.h"

namespace vornik {
namespace {

using testing::key_text;

// Each note maps to its form, with peers, keys, endpoints, networks, counts and seconds replaced
// by {}. Unknown forms and the empty note give "other note".
TEST(PathNoteKinds, EveryFormOfNoteIsOneKindWhateverTheAdviceSaid) {
  struct Case {
    std::string kind;
    std::string notes[2];  // two notes of that kind with other peers and texts
  };
  // Ten-character prefixes of two different test keys, so that the peer part of each pair of notes
  // differs.
  const std::string a = key_text(7).substr(0, 10);
  const std::string b = key_text(8).substr(0, 10);
  // Text placed by the coordinator that copies the ending of another form, as in "x - a default
  // route" or "overlaps this PC's own", does not change the kind given.
  const Case cases[] = {
      {"refused advice for {}: not a key", {"refused advice for xyz: not a key", "refused advice for \x1b[2J: not a key"}},
      {"refused to touch {}, which we did not add",
       {"refused to touch " + a + ", which we did not add", "refused to touch " + b + ", which we did not add"}},
      {"refused {} at {}", {"refused " + a + " at 1.2.3.4", "refused " + b + " at x - a default route"}},
      {"refused {} - a default route", {"refused " + a + " - a default route", "refused " + b + " - a default route"}},
      {"refused {} - {} is not an IPv4 prefix",
       {"refused " + a + " - 1.2.3.999/32 is not an IPv4 prefix",
        "refused " + b + " - x overlaps this PC's own 10.0.0.0/8 is not an IPv4 prefix"}},
      {"refused {} - {} overlaps this PC's own 192.0.2.0/24",
       {"refused " + a + " - 192.0.2.0/25 overlaps this PC's own 192.0.2.0/24",
        "refused " + b + " - 192.0.0.0/16 overlaps this PC's own 192.0.2.0/24"}},
      {"refused {} - {} is not one of the tunnel's networks",
       {"refused " + a + " - 8.8.8.0/24 is not one of the tunnel's networks",
        "refused " + b + " - 1.0.0.0/8 is not one of the tunnel's networks"}},
      // Whichever peer holds the network, it is the coordinator's choice: one kind for all of them.
      {"refused {} - {} is carried by {}",
       {"refused " + a + " - 203.0.113.64/26 is carried by " + b,
        "refused " + b + " - 198.51.100.0/24 is carried by " + a}},
      {"refused {} - {}", {"refused " + a + " - some reason yet to come", "refused " + b + " - another"}},
      {"refused {} more advised peer(s)",
       {"refused 44 more advised peer(s) - at most 256 are held at once",
        "refused 9744 more advised peer(s) - at most 256 are held at once"}},
      {"holding {} at direct", {"holding " + a + " at direct", "holding " + b + " at direct"}},
      {"holding {} at probe", {"holding " + a + " at probe", "holding " + b + " at probe"}},
      {"{} is now direct", {a + " is now direct", b + " is now direct"}},
      {"{} is now a probe", {a + " is now a probe", b + " is now a probe"}},
      {"released {}", {"released " + a, "released " + b}},
      {"withdrew {} - nothing received in {}s",
       {"withdrew " + a + " - nothing received in 20s", "withdrew " + b + " - nothing received in 262140s"}},
      {"withdrew {} - no handshake in {}s", {"withdrew " + a + " - no handshake in 180s", "withdrew " + b + " - no handshake in 180s"}},
      {"other note", {"a note of a form not known here", ""}},
  };
  // The set checks that no two forms collapse into the same kind: its size must equal the number
  // of cases.
  std::set<std::string> kinds;
  for (const Case& c : cases) {
    for (const std::string& note : c.notes) EXPECT_EQ(path_note_kind(note), c.kind) << note;
    kinds.insert(c.kind);
  }
  EXPECT_EQ(kinds.size(), std::size(cases)) << "each form a kind of its own";
}

// The "the tunnel itself" note keeps its key whole, for both `key_text(1)` and `key_text(2)`. The
// overlap form keeps the PC's own network, drops the advised network and anything after the PC's
// network.
TEST(PathNoteKinds, TheTunnelsOwnKeysAndNetworksAreKindsOfTheirOwn) {
  const std::string a = key_text(7).substr(0, 10);
  const std::string server = key_text(1).substr(0, 10);
  const std::string pc = key_text(2).substr(0, 10);
  EXPECT_EQ(path_note_kind("refused to touch " + server + ", the tunnel itself"),
            "refused to touch " + server + ", the tunnel itself");
  EXPECT_EQ(path_note_kind("refused to touch " + pc + ", the tunnel itself"), "refused to touch " + pc + ", the tunnel itself");
  EXPECT_EQ(path_note_kind("refused " + a + " - 198.51.100.0/30 overlaps this PC's own 198.51.100.2/32"),
            "refused {} - {} overlaps this PC's own 198.51.100.2/32");
  EXPECT_EQ(path_note_kind("refused " + a + " - 1.0.0.0/8 overlaps this PC's own 255.255.255.255/32 and more text"),
            "refused {} - {} overlaps this PC's own 255.255.255.255/32");
}

}  // namespace
}  // namespace vornik
