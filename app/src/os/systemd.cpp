/*
 * Finds and runs systemctl, picks the unit folder, and sends notifications to systemd. systemctl()
 * goes through find_systemctl, whose lookup runs once and is then cached for the process, and then
 * through run_program; a non-zero exit becomes the first non-blank line of standard error. The
 * environment overrides count only when they hold an absolute path.
 */
#include "os/systemd.h"

#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstdlib>

#include "os/process.h"

namespace vornik::os {

namespace {

// Null or relative values fail, so an empty or relative VORNIK_SYSTEMCTL falls back to the
// standard paths.
bool is_absolute_text(const char* value) { return value != nullptr && value[0] == '/'; }

std::expected<std::filesystem::path, std::string> look_for_systemctl() {
  const char* chosen = std::getenv("VORNIK_SYSTEMCTL");
  // When the override is set, only it is tried: the standard paths are not a fallback, even if the
  // override is not executable.
  const auto candidates = is_absolute_text(chosen)
                              ? std::vector<const char*>{chosen}
                              : std::vector<const char*>{"/usr/bin/systemctl", "/bin/systemctl"};
  for (const char* candidate : candidates) {
    if (::access(candidate, X_OK) == 0) return std::filesystem::path(candidate);
  }
  return std::unexpected(std::string("systemctl was not found"));
}

// Skips lines that hold only blanks and trims the first line that does not: "\n  Failed to
// start.\r\nmore" gives "Failed to start.". Empty or all-blank text gives "".
std::string first_line(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    const std::size_t first = line.find_first_not_of(blanks);
    if (first != std::string_view::npos) {
      line = line.substr(first, line.find_last_not_of(blanks) - first + 1);
      return std::string(line);
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace

std::expected<std::filesystem::path, std::string> find_systemctl() {
  // A failed lookup is cached too, so a systemctl installed later is not seen until the process
  // restarts.
  static const std::expected<std::filesystem::path, std::string> found = look_for_systemctl();
  return found;
}

std::filesystem::path unit_folder() {
  if (const char* chosen = std::getenv("VORNIK_UNIT_DIR"); is_absolute_text(chosen)) {
    return std::filesystem::path(chosen);
  }
  return "/etc/systemd/system";
}

std::expected<std::string, std::string> systemctl(const std::vector<std::string>& args) {
  auto program = find_systemctl();
  if (!program) return std::unexpected(program.error());
  auto result = run_program(*program, args);
  if (!result) return std::unexpected(result.error());
  if (result->exit_status != 0) {
    std::string said = first_line(result->err);
    // For example: "systemctl exited with status 5".
    if (said.empty()) said = "systemctl exited with status " + std::to_string(result->exit_status);
    return std::unexpected(said);
  }
  return std::move(result->out);
}

bool started_by_service_manager() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  return socket != nullptr && socket[0] != '\0';
}

// The result of sd_notify is not checked.
void notify_ready() { (void)sd_notify(0, "READY=1"); }

void notify_stopping() { (void)sd_notify(0, "STOPPING=1"); }

}  // namespace vornik::os
