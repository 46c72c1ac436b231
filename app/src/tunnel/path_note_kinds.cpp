#include "tunnel/path_note_kinds.h"

#include <cstddef>
#include <string_view>

namespace vornik {
namespace {

// A peer is named by the first 10 characters of its key, which the note's own words surround.
constexpr std::size_t key_chars = 10;
// An advised network refused for overlapping one of this PC's own, which ends the note.
constexpr std::string_view own_marker = " overlaps this PC's own ";
// The longest network as the service writes one: "255.255.255.255/32".
constexpr std::size_t longest_network = 18;

// What follows "{prefix}{key10}" in a note of a known form.
struct AfterKey {
  std::string_view prefix;
  std::string_view starts;  // what comes right after the key
  std::string_view holds;   // what the rest holds somewhere; empty: anything
  std::string_view kind;
};

constexpr AfterKey forms_after_key[] = {
    {"refused to touch ", ", the tunnel itself", "", "refused to touch "},
    {"refused to touch ", ", which we did not add", "", "refused to touch {}, which we did not add"},
    {"refused ", " at ", "", "refused {} at {}"},
    {"refused ", " - a default route", "", "refused {} - a default route"},
    {"refused ", " - ", " is not an IPv4 prefix", "refused {} - {} is not an IPv4 prefix"},
    {"refused ", " - ", own_marker, "refused {} - {} overlaps this PC's own "},
    {"refused ", " - ", " is not one of the tunnel's networks", "refused {} - {} is not one of the tunnel's networks"},
    {"refused ", " - ", " is carried by ", "refused {} - {} is carried by {}"},
    {"refused ", " - ", "", "refused {} - {}"},
    {"holding ", " at direct", "", "holding {} at direct"},
    {"holding ", " at probe", "", "holding {} at probe"},
    {"", " is now direct", "", "{} is now direct"},
    {"", " is now a probe", "", "{} is now a probe"},
    {"released ", "", "", "released {}"},
    {"withdrew ", " - nothing received in ", "", "withdrew {} - nothing received in {}s"},
    {"withdrew ", " - no handshake in ", "", "withdrew {} - no handshake in {}s"},
};

}  // namespace

std::string path_note_kind(std::string_view note) {
  // Notes that do not name a peer by its key, or quote an advised text where the key would be.
  if (note.starts_with("refused advice for ") && note.ends_with(": not a key")) return "refused advice for {}: not a key";
  if (note.starts_with("refused ") && note.ends_with(" are held at once")) return "refused {} more advised peer(s)";
  for (const AfterKey& form : forms_after_key) {
    if (!note.starts_with(form.prefix) || note.size() < form.prefix.size() + key_chars) continue;
    const std::string_view rest = note.substr(form.prefix.size() + key_chars);
    if (!rest.starts_with(form.starts) || rest.find(form.holds) == std::string_view::npos) continue;
    std::string kind(form.kind);
    // The tunnel's own keys (the server's, this PC's) and the PC's own networks are the service's,
    // not the advice's, and few: each one is a kind of its own.
    if (form.starts == ", the tunnel itself") {
      kind += note.substr(form.prefix.size(), key_chars);
      kind += form.starts;
    }
    if (form.holds == own_marker) kind += rest.substr(rest.rfind(own_marker) + own_marker.size(), longest_network);
    return kind;
  }
  return "other note";
}

}  // namespace vornik
