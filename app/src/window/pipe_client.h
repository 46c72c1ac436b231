#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "command_answer.h"
#include "request.h"
#include "response.h"

namespace vornik {

// How often and how long the window tries to reach a service whose queue of new connections is
// full.
struct BusyRetry {
  int attempts = 20;
  std::chrono::milliseconds wait{2000};
};

// One exchange with the service at `socket_path`: connect, write `line` and a line feed, read one
// line back (without a limit on its length) and close. Gives the answer line as received, its line
// feed included when there was one. Failures are the window's sentences: the service is not
// running, busy, unreachable, or the exchange broke.
std::expected<std::string, std::string> exchange_line(const std::filesystem::path& socket_path,
                                                      std::string_view line,
                                                      const BusyRetry& retry = {});

// The answer line read as a `Response`.
std::expected<Response, std::string> response_from_line(std::string_view line);

// "the VPN service answered something unreadable: {}" with the reader's text.
std::string unreadable_response_error(std::string_view reader_text);

// The service's answer turned into what the page receives.
CommandAnswer command_answer_from(Response response);

// One request to the service: write it as one line, read one answer line, and give the page's
// answer record, or the failure's sentence. Blocks the calling thread for the whole exchange.
std::expected<CommandAnswer, std::string> ask_service(Request request);

// The same against the socket at `socket_path`, with the given busy retry.
std::expected<CommandAnswer, std::string> ask_service_at(const std::filesystem::path& socket_path, Request request,
                                                         const BusyRetry& retry = {});

}  // namespace vornik
