#include "service/service_commands.h"

#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>
#include <vector>

#include "os/file.h"
#include "os/os_error.h"
#include "os/systemd.h"

namespace vornik {

namespace {

constexpr std::string_view unit = os::service_unit_name;
constexpr std::string_view display_name = "Vornik VPN";
constexpr std::string_view description =
    "Keeps this PC's VPN tunnel. Signed in and controlled from the app's window.";
// The unit's open-file limit, soft and hard alike.
constexpr int service_open_file_limit = 65536;
constexpr int stop_polls = 30;
constexpr auto stop_poll_pause = std::chrono::milliseconds(500);

std::filesystem::path unit_file_path() { return os::unit_folder() / unit; }

// The value of one property of the unit as systemd sees it ("LoadState", "ActiveState").
std::expected<std::string, std::string> unit_property(std::string_view property) {
  auto shown = os::systemctl({"show", "--property=" + std::string(property), "--value",
                              std::string(unit)});
  if (!shown) return shown;
  std::string value = std::move(*shown);
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  return value;
}

// Whether systemd knows the unit at all: the service can be "opened".
bool unit_is_known() {
  auto load_state = unit_property("LoadState");
  return load_state && !load_state->empty() && *load_state != "not-found";
}

bool unit_file_exists() {
  std::error_code ignored;
  return std::filesystem::exists(unit_file_path(), ignored);
}

// The executable's path as a unit's command line reads it: specifiers and variables escaped,
// quoted when it holds blanks, quotes or backslashes.
std::expected<std::string, std::string> unit_command_word(const std::string& path) {
  std::string word;
  bool needs_quotes = false;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      return std::unexpected("the executable's path " + path + " cannot be written in a unit file");
    }
    switch (c) {
      case '%': word += "%%"; break;
      case '$': word += "$$"; break;
      case '\\': word += "\\\\"; needs_quotes = true; break;
      case '"': word += "\\\""; needs_quotes = true; break;
      case ' ': case '\'': case ';': word += c; needs_quotes = true; break;
      default: word += c;
    }
  }
  return needs_quotes ? "\"" + word + "\"" : word;
}

std::expected<void, std::string> register_unit(const std::filesystem::path& unit_path,
                                              const std::filesystem::path& exe);

}  // namespace

std::expected<std::string, std::string> service_unit_text(const std::filesystem::path& exe) {
  auto command = unit_command_word(exe.string());
  if (!command) return command;
  std::string text;
  text += "[Unit]\n";
  text += "Description=" + std::string(display_name) + " - " + std::string(description) + "\n";
  // A restart 5 seconds after each of the first three failures within an hour. systemd counts
  // the first start as well: one start and three restarts.
  text += "StartLimitIntervalSec=3600\n";
  text += "StartLimitBurst=4\n";
  text += "\n[Service]\n";
  text += "Type=notify\n";
  text += "ExecStart=" + *command + " --service\n";
  text += "Restart=on-failure\n";
  text += "RestartSec=5\n";
  // Every window holds a connection, and each is a descriptor: room for many more than the
  // default 1,024, so that a crowd of idle connections cannot starve the service.
  text += "LimitNOFILE=" + std::to_string(service_open_file_limit) + "\n";
  text += "\n[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

namespace {

// Writes the unit file, has systemd read it again and enables the unit.
std::expected<void, std::string> register_unit(const std::filesystem::path& unit_path,
                                              const std::filesystem::path& exe) {
  auto text = service_unit_text(exe);
  if (!text) return std::unexpected(text.error());
  auto written = os::replace_file_durably(
      unit_path, unit_path.string() + ".new",
      std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()), 0644);
  if (!written) return written;
  if (auto reloaded = os::systemctl({"daemon-reload"}); !reloaded) {
    return std::unexpected(reloaded.error());
  }
  if (auto enabled = os::systemctl({"enable", std::string(unit)}); !enabled) {
    return std::unexpected(enabled.error());
  }
  return {};
}

}  // namespace

std::expected<void, std::string> stop_service() {
  if (auto systemctl = os::find_systemctl(); !systemctl) return std::unexpected(systemctl.error());
  if (!unit_is_known()) return {};
  // A service that is not running refuses; the polls below find it stopped all the same.
  (void)os::systemctl({"stop", "--no-block", std::string(unit)});
  for (int poll = 0; poll < stop_polls; ++poll) {
    auto active = unit_property("ActiveState");
    if (!active || *active == "inactive" || *active == "failed") return {};
    std::this_thread::sleep_for(stop_poll_pause);
  }
  return std::unexpected(std::string("the service did not stop within fifteen seconds"));
}

std::expected<void, std::string> install_service() {
  if (auto systemctl = os::find_systemctl(); !systemctl) {
    return std::unexpected("the service manager: " + systemctl.error());
  }
  auto exe = os::executable_path();
  if (!exe) return std::unexpected(os::os_message(exe.error()));

  const std::filesystem::path unit_path = unit_file_path();
  const bool updating = unit_file_exists();
  const std::string failed = updating ? "updating the service: " : "creating the service: ";
  auto registered = register_unit(unit_path, *exe);
  if (!registered) {
    // A creation that failed half-way leaves no unit behind.
    if (!updating) {
      std::error_code ignored;
      if (std::filesystem::remove(unit_path, ignored)) (void)os::systemctl({"daemon-reload"});
    }
    return std::unexpected(failed + registered.error());
  }

  if (auto started = os::systemctl({"start", std::string(unit)}); !started) {
    auto active = unit_property("ActiveState");
    if (!active || *active != "active") return std::unexpected("starting the service: " + started.error());
  }
  return {};
}

std::expected<void, std::string> uninstall_service() {
  (void)finish_service_command(stop_service());
  if (auto systemctl = os::find_systemctl(); !systemctl) return std::unexpected(systemctl.error());
  const bool has_file = unit_file_exists();
  if (!has_file && !unit_is_known()) return {};
  if (auto disabled = os::systemctl({"disable", std::string(unit)}); !disabled) {
    return std::unexpected("deleting the service: " + disabled.error());
  }
  std::error_code removal;
  std::filesystem::remove(unit_file_path(), removal);
  if (removal) {
    return std::unexpected("deleting the service: " +
                           os::os_failure(unit_file_path().string(), removal.value()));
  }
  if (auto reloaded = os::systemctl({"daemon-reload"}); !reloaded) {
    return std::unexpected("deleting the service: " + reloaded.error());
  }
  return {};
}

int finish_service_command(const std::expected<void, std::string>& outcome) {
  if (outcome) return 0;
  std::fprintf(stderr, "%s\n", outcome.error().c_str());
  std::fflush(stderr);
  return 1;
}

}  // namespace vornik
