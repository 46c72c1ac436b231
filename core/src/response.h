#pragma once

// The service's answer to one request: one line for each request line. It says whether the
// request succeeded and always carries the service's fresh status for the caller.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/record.h"
#include "status.h"

namespace vornik {

struct Response {
  struct Ok {
    Status status;
    std::optional<Note> note;  // news the operation reports; none when there is nothing to tell
    friend bool operator==(const Ok&, const Ok&) = default;
  };
  struct Error {
    std::string message;  // the failure's English sentence
    std::string code;     // the said code of `message`, or empty
    Args args;            // the said's named values
    std::string ask;      // "local_only", "password" or empty
    Status status;
    friend bool operator==(const Error&, const Error&) = default;
  };

  // Named on the wire by the member `result`: "ok" or "error".
  std::variant<Ok, Error> result;

  friend bool operator==(const Response&, const Response&) = default;
};

const json::Record<Response::Ok>& json_table(json::tag<Response::Ok>);
const json::Record<Response::Error>& json_table(json::tag<Response::Error>);

// The response as one compact JSON object, `result` first, then every member of its form.
std::string write_response(const Response& response);

// Reads one line that the window received into a response, or gives the reader's refusal text.
std::expected<Response, std::string> read_response(std::string_view line);

}  // namespace vornik
