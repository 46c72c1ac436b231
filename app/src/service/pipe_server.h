#pragma once

// The service's only door: the local stream socket on which the window writes one request per
// line and reads one answer line for each.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "os/unique_fd.h"
#include "profiles.h"
#include "request.h"
#include "response.h"

namespace vornik {

struct LogWriter;
struct SharedEngine;

// The longest request line the service reads at once, its line feed included. A longer line is
// taken in pieces of this size, each answered on its own.
inline constexpr std::size_t max_request_line = 65536;

// Carries out one request for a caller and gives the answer. Shared by every client thread, so it
// must be thread-safe.
using RequestHandler = std::function<Response(const Caller&, Request)>;

// Answers one line (its line feed included, if it had one) with the answer's text, without the line
// feed; an empty text is sent as an empty line. Shared by every client thread.
using LineAnswer = std::function<std::string(const Caller&, std::string_view line)>;

// Where the listener reports that it stopped.
using PipeLog = std::function<void(const std::string&)>;

// Shortages of descriptors or threads that follow each other closer than this are one run: the
// listener logs its first only. While idle connections close one by one and others wait in the
// socket's queue, each freed descriptor lets one client in and the next accept runs short again;
// that is still the same shortage, not a new one to log.
inline constexpr std::chrono::seconds shortage_run_gap{60};

// The last shortage the listener met, for logging each run of them once.
struct ShortageRun {
  std::optional<std::chrono::steady_clock::time_point> last;

  // Whether a shortage met at `now` begins a new run, and so is logged; remembers it.
  bool begins_at(std::chrono::steady_clock::time_point now);
};

// The socket's path: vornik-vpn.sock in the runtime folder.
std::filesystem::path pipe_socket_path();

// The request handler of the running service: locks the engine mutex, dispatches, unlocks.
RequestHandler pipe_request_handler(std::shared_ptr<SharedEngine> engine);

// One request line answered: trimmed of white space and read as a request, then handed to the
// handler; a line that does not read is answered with "not a request this service knows: {}" and
// an empty status, without the handler.
std::string answer_request_line(const RequestHandler& handler, const Caller& caller, std::string_view line);

// The answer to a line that is not a request: the reader's text inside the service's sentence.
Response not_a_request(std::string_view reader_text);

// The listener of the service: serves requests on the socket at `socket_path` with `handler`.
// Returns only when the socket cannot be made or stops accepting connections, after logging
// "the window's pipe stopped: {}".
void serve_pipe(const std::filesystem::path& socket_path, RequestHandler handler,
                std::shared_ptr<LogWriter> log);

// The same on a listening socket that the engine made already (os::listen_local_socket).
void serve_claimed_pipe(os::UniqueFd listener, RequestHandler handler, std::shared_ptr<LogWriter> log);

// The listener under serve_pipe, for any line answer: makes the socket and serves every client on
// a thread of its own, never joined.
void serve_lines(const std::filesystem::path& socket_path, std::shared_ptr<const LineAnswer> answer,
                 const PipeLog& log);

// The accept loop on a listening socket. Each user who is not an administrator holds at most
// max_connections_per_user connections at once; one beyond is closed at once, and a burst of
// such refusals is logged once. A process short of descriptors or threads logs each run of
// shortages once and goes on: connections wait in the socket's queue until something is freed.
void serve_lines_on(os::UniqueFd listener, std::shared_ptr<const LineAnswer> answer, const PipeLog& log);

// One connection, on the calling thread, until the client closes its end, a read or a write fails,
// or a line is not UTF-8. The caller is identified once, after the first line.
void serve_pipe_client(os::UniqueFd connection, const LineAnswer& answer);

}  // namespace vornik
