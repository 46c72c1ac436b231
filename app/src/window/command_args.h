#pragma once

// Reading a window command's arguments: the members of the JSON object that the page sent, each
// taken by its exact name, in the order the command reads them. The first missing or ill-typed
// key ends the command with the one text the page is shown for every argument error.

#include <expected>
#include <string>
#include <string_view>

#include "json/record.h"

namespace vornik {

// "invalid args `{key}` for command `{command}`: {complaint}".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view complaint);

// "command {command} missing required key {key}".
std::string missing_key_text(std::string_view command, std::string_view key);

// The arguments of one invocation: the page's object (anything else reads as an empty one).
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const json::Value& args) : command_(command), args_(args) {}

  // The value of `key` read as T (a text, a Secret, true/false, or a record with a table), or the
  // invalid-arguments text.
  template <class T>
  std::expected<void, std::string> read(std::string_view key, T& out) const {
    const json::Value* value = find(key);
    if (value == nullptr) return std::unexpected(invalid_args_text(key, command_, missing_key_text(command_, key)));
    if (auto r = json::detail::read_value(out, *value, json::Mode::held); !r) {
      return std::unexpected(invalid_args_text(key, command_, r.error()));
    }
    return {};
  }

 private:
  // The last member of that name, as a later member replaces an earlier one in a JS object.
  const json::Value* find(std::string_view key) const;

  std::string_view command_;
  const json::Value& args_;
};

}  // namespace vornik
