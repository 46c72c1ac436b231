#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vornik::os {

// The service's data folder: $STATE_DIRECTORY as systemd hands it to a service, else
// /var/lib/vornik-vpn. Neither created nor checked here.
std::filesystem::path state_directory();

// The folder of the service's local socket: $RUNTIME_DIRECTORY, else /run/vornik-vpn.
std::filesystem::path runtime_directory();

// Creates `folder` with every missing parent and gives it mode 0700, so only root can enter it.
// Failures: "{folder}: {message}" when it cannot be created, "locking {folder}: {message}" when
// its mode cannot be set. The owner is left as it is.
std::expected<void, std::string> create_private_folder(const std::filesystem::path& folder);

}  // namespace vornik::os
