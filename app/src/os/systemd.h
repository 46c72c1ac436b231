#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vornik::os {

// The service's unit as systemd knows it.
inline constexpr std::string_view service_unit_name = "vornik-vpn.service";

// The systemctl program, by its absolute path, looked up once per process: /usr/bin/systemctl or
// /bin/systemctl. The environment variable VORNIK_SYSTEMCTL, when it holds an absolute path,
// names another one instead; it exists for the tests, which have no systemd and drive a
// stand-in. Failure: "systemctl was not found".
std::expected<std::filesystem::path, std::string> find_systemctl();

// The folder of administrator-installed units: /etc/systemd/system, or the absolute path in
// VORNIK_UNIT_DIR (for the tests alone).
std::filesystem::path unit_folder();

// Runs systemctl (found above) with `args` and no shell. Success gives what it wrote to standard
// output; a non-zero exit gives the first line of what it wrote to standard error, or
// "systemctl exited with status {n}" when it wrote nothing there.
std::expected<std::string, std::string> systemctl(const std::vector<std::string>& args);

// Whether systemd started this process as a unit of type notify: it hands such a unit the socket
// for its notifications (NOTIFY_SOCKET), which a process started from a console does not have.
bool started_by_service_manager();

// Tells systemd that the service is up, and that it is stopping. Without a notification socket
// (a run outside systemd) and on any failure nothing happens.
void notify_ready();
void notify_stopping();

}  // namespace vornik::os
