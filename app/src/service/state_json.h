#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "json/record.h"
#include "secret.h"
#include "service/state.h"

namespace vornik {

// The state as compact JSON: every member, in declaration order. The text holds the tokens and
// keys, so it comes in a buffer that is wiped when released.
Secret write_state(const State& state);

// Reads a State from the whole text (an object or an array of the members' values), with the
// JSON reader's texts for every refusal. Any refusal refuses the whole text.
std::expected<State, std::string> read_state(std::string_view text);

// The JSON tables of the state file's records.
const json::Record<State>& json_table(json::tag<State>);
const json::Record<ProfileState>& json_table(json::tag<ProfileState>);
// A profile's last verdict as its word: "fine", "needs_signin", "disabled", "removed", "limit".
std::span<const std::string_view> json_words(json::tag<LastState>);

}  // namespace vornik
