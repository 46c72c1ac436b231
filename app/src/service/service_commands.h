#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vornik {

// The one-time commands against systemd. Each gives success or the line to print.

// Writes or updates the unit vornik-vpn.service, reloads systemd, enables the unit and starts it.
std::expected<void, std::string> install_service();

// Stops the service and waits until systemd reports it stopped: 30 polls 500 ms apart. A service
// that is not installed counts as stopped.
std::expected<void, std::string> stop_service();

// Stops the service (a failure is printed and the removal goes on), then disables and removes the
// unit.
std::expected<void, std::string> uninstall_service();

// The process exit code of a command: 0, or 1 after writing the text and a line feed to standard
// error.
int finish_service_command(const std::expected<void, std::string>& outcome);

// The unit file's text for the executable at `exe`. Fails when the path cannot be written on a
// unit's command line (it holds a control character).
std::expected<std::string, std::string> service_unit_text(const std::filesystem::path& exe);

}  // namespace vornik
