#include "service/pipe_server.h"

#include "os/folders.h"

namespace vornik {

std::filesystem::path pipe_socket_path() { return os::runtime_directory() / "vornik-vpn.sock"; }

// The socket server is not built yet: the listener returns at once and the service runs on
// without a door, as it does when its socket cannot be made.
void serve_pipe(const std::filesystem::path&, std::shared_ptr<SharedEngine>,
                std::shared_ptr<LogWriter>) {}

}  // namespace vornik
