#pragma once

#include <filesystem>
#include <memory>

namespace vornik {

struct LogWriter;
struct SharedEngine;

// The window's door: the local stream socket at `socket_path`, served on the calling thread;
// every request is handled with the engine mutex held. Returns only when the listener fails,
// after logging "the window's pipe stopped: {}".
void serve_pipe(const std::filesystem::path& socket_path, std::shared_ptr<SharedEngine> engine,
                std::shared_ptr<LogWriter> log);

// The socket's path: vornik-vpn.sock in the runtime folder.
std::filesystem::path pipe_socket_path();

}  // namespace vornik
