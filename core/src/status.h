#pragma once

// The status record that the service sends inside every answer and that the page draws: the
// records `Status`, `SiteStatus`, `ProfileSummary`, `Collided` and `Note`, their JSON forms and
// their readers.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"

namespace vornik {

// A said's named values, by name; written with the keys in ascending byte order.
using Args = json::TextMap;

struct SiteStatus {
  std::string name;
  std::string site_id;
  std::string state;  // the site's state word as the control server gives it
  std::string path;   // "direct" or "relay"
  std::vector<std::string> networks;
  friend bool operator==(const SiteStatus&, const SiteStatus&) = default;
};

struct ProfileSummary {
  std::string id;
  std::string label;
  std::string typed;
  std::string server;
  std::string workspace;
  std::string username;
  std::string word;  // the profile's state word
  std::uint32_t sites = 0;
  std::uint64_t last_connected_at = 0;
  bool signed_in = false;
  bool current = false;
  friend bool operator==(const ProfileSummary&, const ProfileSummary&) = default;
};

// One network of the current profile that the tunnel does not route because it collides.
struct Collided {
  std::string network;
  std::string site;
  friend bool operator==(const Collided&, const Collided&) = default;
};

// A said that reports news rather than failure.
struct Note {
  std::string text;
  std::string code;
  Args args;
  friend bool operator==(const Note&, const Note&) = default;
};

struct Status {
  bool signed_in = false;
  std::string server;
  std::string username;
  std::string state;  // "connected", "connecting" or "disconnected"
  std::string message;
  std::string message_code;
  bool must_change_password = false;
  std::string address;
  std::vector<SiteStatus> sites;
  std::vector<std::string> collisions;
  std::vector<Collided> collided;
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
  std::int64_t handshake_age = 0;  // seconds; negative when there has been no handshake
  bool auto_connect = false;
  std::string version;
  std::vector<ProfileSummary> profiles;
  std::string current;
  std::string label;
  bool other_account = false;
  Args message_args;
  friend bool operator==(const Status&, const Status&) = default;
};

const json::Record<SiteStatus>& json_table(json::tag<SiteStatus>);
const json::Record<ProfileSummary>& json_table(json::tag<ProfileSummary>);
const json::Record<Collided>& json_table(json::tag<Collided>);
const json::Record<Note>& json_table(json::tag<Note>);
const json::Record<Status>& json_table(json::tag<Status>);

// Writes the member `status` with the whole record into an object being written.
void write_status_field(json::Writer& out, const Status& status);
// Writes the member `note`: `null` when there is none, else the `Note` object.
void write_note_field(json::Writer& out, const std::optional<Note>& note);
// Writes a member whose value is a map of text to text, keys in ascending byte order.
void write_args_field(json::Writer& out, std::string_view key, const Args& args);

// Reads a `Status` out of the already parsed value of a response's member `status`.
std::expected<Status, std::string> read_status(const json::Value& value);

}  // namespace vornik
