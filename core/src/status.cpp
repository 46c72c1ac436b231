/*
 * Gives each status record its JSON field table. The shared json writer and reader walk these
 * tables to turn a record into an object and back. The file also adds small helpers that write one
 * named member into an object that is already being written, and a reader for a `Status` that has
 * already been parsed. Each table lists its fields in the order the record declares its members.
 */
#include "status.h"

namespace vornik {

using json::defaulted;
using json::field;

// `name`, `site_id`, `state`, `path` and `networks`, in member order. None of them is marked
// defaulted.
const json::Record<SiteStatus>& json_table(json::tag<SiteStatus>) {
  static const json::Record<SiteStatus> table{
      .description = "struct SiteStatus",
      .fields = {
          field<&SiteStatus::name>("name"),
          field<&SiteStatus::site_id>("site_id"),
          field<&SiteStatus::state>("state"),
          field<&SiteStatus::path>("path"),
          field<&SiteStatus::networks>("networks"),
      }};
  return table;
}

// Eleven fields, all plain and in member order. The numbers `sites` and `last_connected_at` keep
// the widths of their members.
const json::Record<ProfileSummary>& json_table(json::tag<ProfileSummary>) {
  static const json::Record<ProfileSummary> table{
      .description = "struct ProfileSummary",
      .fields = {
          field<&ProfileSummary::id>("id"),
          field<&ProfileSummary::label>("label"),
          field<&ProfileSummary::typed>("typed"),
          field<&ProfileSummary::server>("server"),
          field<&ProfileSummary::workspace>("workspace"),
          field<&ProfileSummary::username>("username"),
          field<&ProfileSummary::word>("word"),
          field<&ProfileSummary::sites>("sites"),
          field<&ProfileSummary::last_connected_at>("last_connected_at"),
          field<&ProfileSummary::signed_in>("signed_in"),
          field<&ProfileSummary::current>("current"),
      }};
  return table;
}

// A collided network and the site it belongs to, both texts.
const json::Record<Collided>& json_table(json::tag<Collided>) {
  static const json::Record<Collided> table{
      .description = "struct Collided",
      .fields = {field<&Collided::network>("network"), field<&Collided::site>("site")}};
  return table;
}

// Unlike `Response::Error`, a note marks only `args` as defaulted. `text` and `code` are both
// listed without that mark.
const json::Record<Note>& json_table(json::tag<Note>) {
  static const json::Record<Note> table{
      .description = "struct Note",
      .fields = {
          field<&Note::text>("text"),
          field<&Note::code>("code"),
          field<&Note::args>("args", defaulted),
      }};
  return table;
}

// The fields follow `Status` in declaration order. The ones marked defaulted are `message_code`,
// `collided`, `profiles`, `current`, `label`, `other_account` and `message_args`. When adding a
// member, add it to the struct and to this list at the same place, so the two orders stay matched.
const json::Record<Status>& json_table(json::tag<Status>) {
  static const json::Record<Status> table{
      .description = "struct Status",
      .fields = {
          field<&Status::signed_in>("signed_in"),
          field<&Status::server>("server"),
          field<&Status::username>("username"),
          field<&Status::state>("state"),
          field<&Status::message>("message"),
          field<&Status::message_code>("message_code", defaulted),
          field<&Status::must_change_password>("must_change_password"),
          field<&Status::address>("address"),
          field<&Status::sites>("sites"),
          field<&Status::collisions>("collisions"),
          field<&Status::collided>("collided", defaulted),
          field<&Status::rx_bytes>("rx_bytes"),
          field<&Status::tx_bytes>("tx_bytes"),
          field<&Status::handshake_age>("handshake_age"),
          field<&Status::auto_connect>("auto_connect"),
          field<&Status::version>("version"),
          field<&Status::profiles>("profiles", defaulted),
          field<&Status::current>("current", defaulted),
          field<&Status::label>("label", defaulted),
          field<&Status::other_account>("other_account", defaulted),
          field<&Status::message_args>("message_args", defaulted),
      }};
  return table;
}

// The key comes first, then the whole record as its value. So the caller must have an object open,
// and must not have written a key of its own for this member.
void write_status_field(json::Writer& out, const Status& status) {
  out.key("status");
  json::write(out, status);
}

// The optional is handed whole to `json::write`.
void write_note_field(json::Writer& out, const std::optional<Note>& note) {
  out.key("note");
  json::write(out, note);
}

// The key is whatever the caller names, so one helper serves any text-to-text map.
void write_args_field(json::Writer& out, std::string_view key, const Args& args) {
  out.key(key);
  json::write(out, args);
}

// Takes a value that is already parsed, not a line. It is meant for a response's `status` member
// after the outer object has been read.
std::expected<Status, std::string> read_status(const json::Value& value) { return json::read_held<Status>(value); }

}  // namespace vornik
