#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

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

}  // namespace vornik
