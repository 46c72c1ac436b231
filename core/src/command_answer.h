#pragma once

// What each window command that talks to the service gives back to the page: the service's
// answer flattened into one shape, so that the page can always draw `status` and then look at `ok`.

#include <expected>
#include <optional>
#include <string>

#include "json/record.h"
#include "status.h"

namespace vornik {

struct CommandAnswer {
  bool ok = false;
  std::string message;  // the failure's English sentence; empty when ok
  std::string code;     // the said code of `message`, or empty
  Args args;
  std::string ask;  // "password", "local_only" or empty
  std::optional<Note> note;
  Status status;
  friend bool operator==(const CommandAnswer&, const CommandAnswer&) = default;
};

const json::Record<CommandAnswer>& json_table(json::tag<CommandAnswer>);

// The whole answer as one compact JSON object with its seven members; the answer is consumed.
std::expected<std::string, std::string> write_command_answer(CommandAnswer answer);

}  // namespace vornik
