/*
 * Runs the service's local socket listener. An accept loop admits each connection under a per-user
 * limit and hands it to a detached thread. That thread reads lines, identifies the peer once,
 * answers each line through one shared LineAnswer and writes the reply with a line feed.
 * serve_pipe and serve_claimed_pipe wrap a RequestHandler into that LineAnswer and the LogWriter
 * into a PipeLog. The handler from pipe_request_handler holds the engine mutex for each request,
 * so all client threads are served one request at a time.
 */
#include "service/pipe_server.h"

#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "os/line_reader.h"
#include "os/local_socket.h"
#include "os/os_error.h"
#include "os/peer_identity.h"
#include "refusals.h"
#include "said.h"
#include "secret.h"
#include "service/connection_limit.h"
#include "service/dispatcher.h"
#include "service/engine.h"
#include "service/log_writer.h"
#include "utf8_lossy.h"
#include "text.h"

namespace vornik {

namespace {

// The buffer through which a connection's lines are read.
constexpr std::size_t read_buffer_size = 8192;

// Accept failures that pass: the client went away first, or the process or the system is short of
// something for now. The listener goes on rather than giving up the door for the rest of the run.
bool passing_accept_failure(int code) {
  // These codes keep the listener accepting; any other code makes serve_lines_on log one line and
  // return.
  switch (code) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EPERM:
      return true;
    default:
      return false;
  }
}

// The passing failures that are shortages: these are logged once per run and followed by a pause,
// while EINTR, ECONNABORTED, EPROTO and EPERM are retried at once without a line.
bool short_of_resources(int code) {
  return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

// The Caller takes the sid and admin flag that os::peer_user reports for the connection's peer.
Caller identify(int connection) {
  os::PeerUser peer = os::peer_user(connection);
  return Caller{std::move(peer.sid), peer.is_admin};
}

}  // namespace

// `last` moves on every call, so shortages less than 60 s apart stay one run however long they
// last. Example: shortages at 0 s and 30 s form one run with only the first logged; one at 100 s
// is 70 s after the last and begins a new run.
bool ShortageRun::begins_at(std::chrono::steady_clock::time_point now) {
  const bool begins = !last || now - *last >= shortage_run_gap;
  last = now;
  return begins;
}

std::filesystem::path pipe_socket_path() { return os::service_socket_path(); }

// The shared_ptr captured in the lambda keeps the engine alive as long as any copy of the handler
// exists.
RequestHandler pipe_request_handler(std::shared_ptr<SharedEngine> engine) {
  return [engine = std::move(engine)](const Caller& caller, Request request) {
    const std::lock_guard guard(engine->mutex);
    return handle_request(engine->engine, caller, std::move(request));
  };
}

Response not_a_request(std::string_view reader_text) {
  return error_response(said_from_english("not a request this service knows: " + std::string(reader_text)), "",
                        Status{});
}

// A line that does not read is answered with the reader's error text, and the handler is never
// called for it.
std::string answer_request_line(const RequestHandler& handler, const Caller& caller, std::string_view line) {
  auto request = read_request(trim_unicode_space(line));
  if (!request) return write_response(not_a_request(request.error()));
  return write_response(handler(caller, std::move(*request)));
}

void serve_pipe_client(os::UniqueFd connection, const LineAnswer& answer) {
  os::LineReader reader(connection.get(), read_buffer_size);
  std::optional<Caller> caller;
  std::string line;
  std::string reply;
  for (;;) {
    auto got = reader.read_line(line, max_request_line);
    // A missing or zero count means the read failed or the peer closed its end; either ends the
    // connection.
    if (!got || *got == 0) break;
    // A line that is not UTF-8 ends the connection with no answer.
    if (!is_utf8(line)) break;
    // The identity is looked up only after the first whole line and kept for the rest of the
    // connection.
    if (!caller) caller = identify(connection.get());

    reply = answer(*caller, line);
    wipe(line);  // a request line may carry a password
    reply.push_back('\n');
    // A failed write ends the loop; the UniqueFd closes the connection when the function returns.
    if (!os::write_all(connection.get(), reply)) break;
  }
  // A break may leave an unanswered line in the buffer, so it is wiped here as well.
  wipe(line);
}

void serve_lines_on(os::UniqueFd listener, std::shared_ptr<const LineAnswer> answer, const PipeLog& log) {
  auto limit = std::make_shared<ConnectionLimit>(os::uid_is_admin);
  ShortageRun shortage;
  const auto short_of = [&](const std::string& why) {
    if (shortage.begins_at(std::chrono::steady_clock::now()))
      log("the window's pipe is short of resources (" + why + "); it goes on as connections close");
  };
  for (;;) {
    auto connection = os::accept_local(listener.get());
    if (!connection) {
      const int code = connection.error();
      if (!passing_accept_failure(code)) {
        log("the window's pipe stopped: the pipe: " + os::os_message(code));
        return;
      }
      if (short_of_resources(code)) {
        short_of(os::os_message(code));
        // The 50 ms pause keeps the loop from spinning on the same shortage while descriptors or
        // memory are freed.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      continue;
    }
    const ConnectionUser user = os::peer_uid(connection->get());
    Admission admission = limit->admit(user);
    // Admission decides whether this refusal is logged, so a burst of refusals gives one line.
    if (admission.log_refusal) log(refusal_line(user, max_connections_per_user));
    // Leaving the iteration destroys `connection`, which closes the socket.
    if (!admission.counted) continue;  // closed at once
    try {
      // The thread keeps the connection counted against its user until the connection ends.
      std::thread([connection = std::move(*connection), counted = std::move(*admission.counted),
                   answer]() mutable { serve_pipe_client(std::move(connection), *answer); })
          .detach();
    } catch (const std::system_error& error) {
      // No thread for this client: its connection is closed and the listener goes on.
      short_of(std::string("no thread for a client: ") + error.what());
    }
  }
}

void serve_lines(const std::filesystem::path& socket_path, std::shared_ptr<const LineAnswer> answer,
                 const PipeLog& log) {
  // When the socket cannot be made, the listener logs one line and returns without accepting.
  auto listener = os::listen_local_socket(socket_path);
  if (!listener) {
    log("the window's pipe stopped: the pipe: " + listener.error().text);
    return;
  }
  serve_lines_on(std::move(*listener), std::move(answer), log);
}

namespace {

// The handler is wrapped once into an immutable LineAnswer that every client thread reaches
// through a shared pointer.
std::shared_ptr<const LineAnswer> request_lines(RequestHandler handler) {
  return std::make_shared<const LineAnswer>(
      [handler = std::move(handler)](const Caller& caller, std::string_view line) {
        return answer_request_line(handler, caller, line);
      });
}

// The PipeLog keeps the LogWriter alive, and log_line takes the writer's own lock for each line.
PipeLog to_log(std::shared_ptr<LogWriter> log) {
  return [log = std::move(log)](const std::string& line) { log_line(*log, line); };
}

}  // namespace

void serve_pipe(const std::filesystem::path& socket_path, RequestHandler handler,
                std::shared_ptr<LogWriter> log) {
  serve_lines(socket_path, request_lines(std::move(handler)), to_log(std::move(log)));
}

// Unlike serve_pipe, this makes no socket and serves the listening descriptor it is given.
void serve_claimed_pipe(os::UniqueFd listener, RequestHandler handler, std::shared_ptr<LogWriter> log) {
  serve_lines_on(std::move(listener), request_lines(std::move(handler)), to_log(std::move(log)));
}

}  // namespace vornik
