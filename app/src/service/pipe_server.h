#pragma once

#include "os/unique_fd.h"
#include "profiles.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vornik {

// The longest request line the service reads at once, its line feed included. A longer line is
// taken in pieces of this size, each answered on its own.
inline constexpr std::size_t max_request_line = 65536;

// Answers one request line (its line feed included, if it had one) from the given caller with the
// answer text, without the line feed; an empty text is sent as an empty line. Called from many
// client threads at once, so it must be thread-safe.
using LineAnswer = std::function<std::string(const Caller&, std::string_view line)>;

// Where the listener reports that it stopped.
using PipeLog = std::function<void(const std::string&)>;

// The listener: makes the socket at `socket_path` and serves every client on a thread of its own,
// never joined. Returns only when the socket cannot be made or stops accepting, after logging
// "the window's pipe stopped: {}".
void serve_pipe(const std::filesystem::path& socket_path, std::shared_ptr<const LineAnswer> answer,
                const PipeLog& log);

// One connection, on the calling thread, until the client closes its end, a read or a write
// fails, or a line is not UTF-8. The caller is identified once, after the first line.
void serve_pipe_client(os::UniqueFd connection, const LineAnswer& answer);

}  // namespace vornik
