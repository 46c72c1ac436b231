// The window's figures, printed: the time from the start of the window to the first status the
// page has drawn (the page gives the tray its look after every status it draws), and the resident
// memory of the window process and its web processes after one minute idle with the page polling.
// Runs under its own X server and session bus, against the real service on private folders.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "desktop_session.h"
#include "socket_test_support.h"
#include "test_support.h"
#include "window/shell.h"

namespace {

using namespace vornik;
using Clock = std::chrono::steady_clock;

void spin_until(const std::function<bool()>& ready, Clock::duration limit) {
  const auto end = Clock::now() + limit;
  while (!ready() && Clock::now() < end) g_main_context_iteration(nullptr, TRUE);
}

// One figure in KiB of a process from a /proc file ("VmRSS:" of status, "Pss:" of smaps_rollup).
long proc_kib(const std::string& pid, const char* file, std::string_view key) {
  std::ifstream in("/proc/" + pid + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::stol(line.substr(key.size()));
  }
  return 0;
}

struct Memory {
  long rss_kib = 0;
  long pss_kib = 0;  // shared pages counted once across the processes
};

// The resident memory of this process and of its WebKit children (the web and network processes);
// the benchmark's own X server, bus and service are not the window's.
Memory family_memory() {
  const std::string self = std::to_string(getpid());
  Memory total{proc_kib(self, "status", "VmRSS:"), proc_kib(self, "smaps_rollup", "Pss:")};
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    const bool webkit = text.find("(WebKit") != std::string::npos;
    if (webkit && std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &parent) == 2 &&
        std::to_string(parent) == self) {
      total.rss_kib += proc_kib(pid, "status", "VmRSS:");
      total.pss_kib += proc_kib(pid, "smaps_rollup", "Pss:");
    }
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  testing::DesktopSession desktop;
  if (!desktop.ready()) {
    std::fprintf(stderr, "no private X server or session bus\n");
    return 1;
  }
  setenv("DISPLAY", desktop.display().c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", desktop.bus_address().c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  testing::TempDir folders;
  std::filesystem::create_directories(folders / "state");
  std::filesystem::create_directories(folders / "run");
  setenv("STATE_DIRECTORY", (folders / "state").c_str(), 1);
  setenv("RUNTIME_DIRECTORY", (folders / "run").c_str(), 1);
  testing::Child service(testing::exe_path(), {"--console"},
                         {{"STATE_DIRECTORY", (folders / "state").string()},
                          {"RUNTIME_DIRECTORY", (folders / "run").string()}},
                         folders.path());
  if (!testing::wait_for_socket(folders / "run" / "vornik-vpn.sock")) {
    std::fprintf(stderr, "the service did not start\n");
    return 1;
  }

  const auto start = Clock::now();
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  auto context = generated_context();
  if (!context) return 1;
  auto app = build_window_app(std::move(*context));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  gtk_widget_show_all(GTK_WIDGET((*app)->main));
  const auto drawn = [&] {
    std::lock_guard held((*app)->tray_state->lock);
    return !(*app)->tray_state->last_key.empty();
  };
  spin_until(drawn, std::chrono::seconds(60));
  if (!drawn()) {
    std::fprintf(stderr, "the page drew no status\n");
    return 1;
  }
  const double first_status_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("window start to first drawn status: %.0f ms\n", first_status_ms);
  std::fflush(stdout);

  const auto idle_end = Clock::now() + std::chrono::seconds(idle_seconds);
  spin_until([&] { return Clock::now() >= idle_end; }, std::chrono::seconds(idle_seconds + 5));
  const Memory memory = family_memory();
  std::printf(
      "window memory after %d s idle with the page polling (window process and its WebKit processes): "
      "resident %.1f MiB, proportional %.1f MiB\n",
      idle_seconds, static_cast<double>(memory.rss_kib) / 1024.0, static_cast<double>(memory.pss_kib) / 1024.0);
  (void)app->release();
  return 0;
}
