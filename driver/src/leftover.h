// What an earlier run may have left under an adapter's interface name: an engine still serving the
// control socket, the socket file (or anything else at its path), the link. The library owns the names of its adapters: whatever
// is found under a name it does not hold an adapter of is in the way of the next one.
#pragma once

#include <expected>
#include <string>

namespace vornik::driver {

// Removes what is left under `interface_name` in the caller's network namespace: ends the engine
// that serves its control socket (SIGTERM, SIGKILL after a grace period, waiting for each to end;
// see leftover_engine.h for what counts as the engine: nothing else that serves it is signalled),
// removes the socket file (or whatever else is at its path: a directory with its
// entries, a file, a symbolic link, never followed) and deletes the link, whatever its kind (the addresses, routes
// and DNS servers of the link go with it). Gives whether anything was there, or an errno when the
// name could not be freed (EEXIST when the link is still there afterwards).
std::expected<bool, int> remove_leftover(const std::string& interface_name);

}  // namespace vornik::driver
