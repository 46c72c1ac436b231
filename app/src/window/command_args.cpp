/*
 * Formats the two argument-error texts and finds a key in the page's argument object; read() in
 * the header nests the missing-key text inside the invalid-args text.
 */
#include "window/command_args.h"

#include <fmt/format.h>

namespace vornik {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view complaint) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, complaint);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

const json::Value* CommandArgs::find(std::string_view key) const {
  const json::Object* members = args_.as_object();
  // Arguments that are not an object (an array, a string, null) find no key, so every read of them
  // reports that key as missing.
  if (members == nullptr) return nullptr;
  const json::Value* found = nullptr;
  for (const json::Member& member : *members) {
    if (member.key == key) found = &member.value;
  }
  return found;
}

}  // namespace vornik
