#include "command_answer.h"

namespace vornik {

using json::field;

const json::Record<CommandAnswer>& json_table(json::tag<CommandAnswer>) {
  static const json::Record<CommandAnswer> table{
      .description = "struct CommandAnswer",
      .fields = {
          field<&CommandAnswer::ok>("ok"),
          field<&CommandAnswer::message>("message"),
          field<&CommandAnswer::code>("code"),
          field<&CommandAnswer::args>("args"),
          field<&CommandAnswer::ask>("ask"),
          field<&CommandAnswer::note>("note"),
          field<&CommandAnswer::status>("status"),
      }};
  return table;
}

std::expected<std::string, std::string> write_command_answer(CommandAnswer answer) {
  // Every member is text, true/false, a number, a list or a map of texts: writing cannot fail
  // for reasons of content.
  const CommandAnswer released = std::move(answer);
  return json::write_text(released);
}

}  // namespace vornik
