#include "service/pipe_server.h"

#include "os/line_reader.h"
#include "os/local_socket.h"
#include "os/os_error.h"
#include "os/peer_identity.h"

#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>
#include <utf8cpp/utf8.h>

namespace vornik {

namespace {

// The buffer through which a connection's lines are read.
constexpr std::size_t read_buffer_size = 8192;

// Accept failures that say the process or the system is short of something for now; the listener
// waits a moment and goes on rather than giving up the door for the rest of the run.
bool passing_accept_failure(int code) {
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

bool short_of_resources(int code) {
  return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

}  // namespace

void serve_pipe_client(os::UniqueFd connection, const LineAnswer& answer) {
  os::LineReader reader(connection.get(), read_buffer_size);
  std::optional<Caller> caller;
  std::string line;
  std::string reply;
  for (;;) {
    auto got = reader.read_line(line, max_request_line);
    if (!got || *got == 0) return;
    if (!utf8::is_valid(line.begin(), line.end())) return;
    if (!caller) {
      os::PeerUser peer = os::peer_user(connection.get());
      caller = Caller{std::move(peer.sid), peer.is_admin};
    }

    reply = answer(*caller, line);
    reply.push_back('\n');
    if (!os::write_all(connection.get(), reply)) return;
  }
}

void serve_pipe(const std::filesystem::path& socket_path, std::shared_ptr<const LineAnswer> answer,
                const PipeLog& log) {
  auto listener = os::listen_local_socket(socket_path);
  if (!listener) {
    log("the window's pipe stopped: the pipe: " + listener.error());
    return;
  }
  for (;;) {
    auto connection = os::accept_local(listener->get());
    if (!connection) {
      const int code = connection.error();
      if (!passing_accept_failure(code)) {
        log("the window's pipe stopped: the pipe: " + os::os_message(code));
        return;
      }
      if (short_of_resources(code)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    try {
      std::thread([connection = std::move(*connection), answer]() mutable {
        serve_pipe_client(std::move(connection), *answer);
      }).detach();
    } catch (const std::system_error&) {
      // No thread for this client: its connection is closed and the listener goes on.
    }
  }
}

}  // namespace vornik
