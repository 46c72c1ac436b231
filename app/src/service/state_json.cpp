/*
 * Maps the state file's records to JSON by static tables that give each member's name and need,
 * and hands them to the generic reader and writer, which find them through the tag overloads.
 * write_state writes the whole State into a reserved string and moves it into a Secret. read_state
 * passes the text straight to the reader. Stored profile members go through profile_field, whose
 * readers and writers use member pointers, so the profile's base members and its own are handled
 * alike.
 */
#include "service/state_json.h"

#include <array>

namespace vornik {

namespace {

// A member of a stored profile. The record's 13 members belong to its base, so their member
// pointers name ProfileRecord; they are read and written through the stored profile all the same,
// which puts the record's members inline with the service's own.
template <auto Member>
json::Field<ProfileState> profile_field(std::string_view name, json::Need need = json::defaulted) {
  // The lambdas capture nothing; each Member instantiation gets its own pair of functions, and the
  // read mode is passed through unchanged.
  return {name, need,
          [](ProfileState& profile, const json::Value& value, json::Mode mode) {
            return json::detail::read_value(profile.*Member, value, mode);
          },
          [](const ProfileState& profile, json::Writer& out) {
            json::detail::write_value(out, profile.*Member);
          }};
}

}  // namespace

// The array is a function-local static, so the returned span stays valid after the call.
std::span<const std::string_view> json_words(json::tag<LastState>) {
  static constexpr std::array<std::string_view, 5> words{"fine", "needs_signin", "disabled",
                                                         "removed", "limit"};
  return words;
}

const json::Record<ProfileState>& json_table(json::tag<ProfileState>) {
  // Built once, on the first call. Only id, label, server and username are marked required; every
  // other member takes json::defaulted, the default need of profile_field.
  static const json::Record<ProfileState> table{
      .description = "struct ProfileState",
      .fields = {profile_field<&ProfileState::id>("id", json::required),
                 profile_field<&ProfileState::label>("label", json::required),
                 profile_field<&ProfileState::label_custom>("label_custom"),
                 profile_field<&ProfileState::typed>("typed"),
                 profile_field<&ProfileState::server>("server", json::required),
                 profile_field<&ProfileState::username>("username", json::required),
                 profile_field<&ProfileState::peer_id>("peer_id"),
                 profile_field<&ProfileState::must_change_password>("must_change_password"),
                 profile_field<&ProfileState::last_state>("last_state"),
                 profile_field<&ProfileState::last_sites>("last_sites"),
                 profile_field<&ProfileState::created_at>("created_at"),
                 profile_field<&ProfileState::last_used_at>("last_used_at"),
                 profile_field<&ProfileState::last_connected_at>("last_connected_at"),
                 profile_field<&ProfileState::token>("token"),
                 profile_field<&ProfileState::private_key>("private_key"),
                 profile_field<&ProfileState::managed>("managed"),
                 profile_field<&ProfileState::owner_sid>("owner_sid")},
      // A stored profile is only ever an object.
      .array_form = false};
  return table;
}

const json::Record<State>& json_table(json::tag<State>) {
  // version, profiles and current are defaulted, so a legacy state without them still reads;
  // version then keeps its default, which load_state compares with state_version. listen_port,
  // auto_connect and want_connected take json::field's own default need.
  static const json::Record<State> table{
      .description = "struct State",
      .fields = {json::field<&State::version>("version", json::defaulted),
                 json::field<&State::profiles>("profiles", json::defaulted),
                 json::field<&State::current>("current", json::defaulted),
                 json::field<&State::listen_port>("listen_port"),
                 json::field<&State::auto_connect>("auto_connect"),
                 json::field<&State::want_connected>("want_connected"),
                 json::field<&State::server>("server", json::defaulted),
                 json::field<&State::username>("username", json::defaulted),
                 json::field<&State::token>("token", json::defaulted),
                 json::field<&State::must_change_password>("must_change_password", json::defaulted),
                 json::field<&State::private_key>("private_key", json::defaulted),
                 json::field<&State::peer_id>("peer_id", json::defaulted),
                 json::field<&State::managed>("managed", json::defaulted),
                 json::field<&State::owner_sid>("owner_sid", json::defaulted)}};
  return table;
}

Secret write_state(const State& state) {
  std::string text;
  // The writer wipes every buffer it outgrows; starting at 128 bytes as the file always has.
  text.reserve(128);
  json::Writer out(text);
  json::write(out, state);
  // The Secret takes over the text; wiping `text` afterwards clears whatever bytes the moved-from
  // string may still hold, since a moved-from std::string is left in a valid but unspecified
  // state.
  Secret written(std::move(text));
  wipe(text);
  return written;
}

std::expected<State, std::string> read_state(std::string_view text) {
  // Every refusal text comes from json::read, driven by the State and ProfileState tables above.
  return json::read<State>(text);
}

}  // namespace vornik
