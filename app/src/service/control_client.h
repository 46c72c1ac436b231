#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "secret.h"

namespace vornik {

// The answer of a call that reached the server, whatever its status.
struct ServerReply {
  std::uint16_t status = 0;
  // The whole answer body as UTF-8 text; empty when it could not be read in full. Kept in a
  // wiped buffer because a sign-in answer carries the account's bearer token.
  Secret body;
  // The body was longer than kMaxAnswerBody and is therefore empty: a caller can say so, rather
  // than read the empty text as a broken answer.
  bool cut = false;
};

// The largest answer body read; a longer one is read as empty.
inline constexpr std::size_t kMaxAnswerBody = 10'485'760;

// How long one call may take. The caller holds the engine lock for the whole call, so every
// other request and the engine's loop wait behind a slow server: besides the connect time-out
// the call is bounded as a whole, and a transfer that stalls is given up early.
struct CallBounds {
  std::chrono::milliseconds connect{30'000};
  std::chrono::milliseconds whole{60'000};
  // Given up when fewer than one byte a second flows for this long.
  std::chrono::seconds stalled{30};
  // Redirects followed in one call; 0 follows none, and a 3xx answer is then the call's answer.
  long redirects = 5;
};

// One HTTP(S) request to a control server (or a path coordinator) and its answer: `base` is the
// server's address without a trailing path, `path` begins with a slash and is appended as it is.
// With a token, an `Authorization: Bearer` header is sent; with a body, it is sent as JSON.
// Any status is a ServerReply; no answer at all is "cannot reach {base}: {what failed}".
std::expected<ServerReply, std::string> call_server(std::string_view base, std::string_view method,
                                                    std::string_view path,
                                                    std::optional<std::string_view> token,
                                                    std::optional<std::string_view> body);

// The same call with bounds of the caller's choosing.
std::expected<ServerReply, std::string> call_server(std::string_view base, std::string_view method,
                                                    std::string_view path,
                                                    std::optional<std::string_view> token,
                                                    std::optional<std::string_view> body,
                                                    const CallBounds& bounds);

// Reads an environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The proxy for a call: ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy
// in this order, the first that is set to a usable proxy address (valid UTF-8, a scheme the
// client speaks to proxies, a host); an address without a scheme is an HTTP proxy. Nullopt:
// connect directly.
std::optional<std::string> choose_proxy(const EnvLookup& lookup);

// The process environment as an EnvLookup.
std::optional<std::string> process_env(const char* name);

}  // namespace vornik
