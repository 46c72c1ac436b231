// The window's figures, printed: the time from starting the window process to the first status its
// page has drawn (the page gives the tray its look after every status it draws, which the tray host
// hears as a new tooltip), and the memory of the window process with every process under it (its
// WebKit processes, and a sandboxed web process below its bubblewrap) after one minute idle with
// the page polling.
//
// The executable is started as a person starts it, with nothing in its environment that a desktop
// does not give: under a private X server and session bus with a tray host, against the real
// service on private folders.
#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop_session.h"
#include "socket_test_support.h"
#include "test_support.h"
#include "tray_watcher.h"

namespace {

using namespace vornik;
using Clock = std::chrono::steady_clock;

bool spin_until(const std::function<bool()>& ready, Clock::duration limit) {
  const auto end = Clock::now() + limit;
  while (!ready()) {
    if (Clock::now() >= end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}

// One figure in KiB from a /proc file of the process ("VmRSS:" of status, "Pss:" of smaps_rollup).
long proc_kib(const std::string& pid, const char* file, std::string_view key) {
  std::ifstream in("/proc/" + pid + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::stol(line.substr(key.size()));
  }
  return 0;
}

struct ProcessMemory {
  std::string pid;
  std::string name;
  long rss_kib = 0;
  long pss_kib = 0;       // shared pages shared out among the processes that map them
  long anon_pss_kib = 0;  // the process's own memory: steady whatever else maps the libraries
  long alone_pss_kib = 0; // shared pages shared out among the window's own processes alone
};

// Every running process with its parent and name.
struct ProcessEntry {
  std::string pid;
  std::string parent;
  std::string name;
};

std::vector<ProcessEntry> all_processes() {
  std::vector<ProcessEntry> processes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &parent) != 2) continue;
    processes.push_back({pid, std::to_string(parent), text.substr(open + 1, close - open - 1)});
  }
  return processes;
}

// The process `root` and all its descendants, root first.
std::vector<ProcessMemory> tree_memory(pid_t root) {
  const std::vector<ProcessEntry> processes = all_processes();
  std::vector<ProcessMemory> tree;
  std::vector<std::string> queue{std::to_string(root)};
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const std::string pid = queue[i];  // a copy: the queue grows below
    std::string name;
    for (const ProcessEntry& p : processes) {
      if (p.pid == pid) name = p.name;
      if (p.parent == pid) queue.push_back(p.pid);
    }
    tree.push_back({pid, name, proc_kib(pid, "status", "VmRSS:"), proc_kib(pid, "smaps_rollup", "Pss:"),
                    proc_kib(pid, "smaps_rollup", "Pss_Anon:")});
  }
  return tree;
}

// The pages each process has in memory, as page frame numbers, one per mapping of a page. Read
// from the page map, which gives frame numbers to root alone; empty otherwise.
std::vector<std::uint64_t> resident_frames(const std::string& pid) {
  std::vector<std::uint64_t> frames;
  std::ifstream smaps("/proc/" + pid + "/smaps");
  // Read with pread: the page map takes only reads of whole 8-byte entries.
  const int pagemap = ::open(("/proc/" + pid + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
  if (!smaps || pagemap < 0) {
    if (pagemap >= 0) ::close(pagemap);
    return frames;
  }
  const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  std::vector<std::uint64_t> entries(65536);
  std::string line;
  std::uint64_t start = 0, end = 0;
  while (std::getline(smaps, line)) {
    unsigned long long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx ", &from, &to) == 2) {
      start = from;
      end = to;
      continue;
    }
    long rss = 0;
    if (std::sscanf(line.c_str(), "Rss: %ld kB", &rss) != 1 || rss == 0) continue;
    // The range's entries, read in slices: some ranges are large reservations with few pages in.
    for (std::uint64_t at = start; at < end; at += entries.size() * page) {
      const std::uint64_t count = std::min<std::uint64_t>(entries.size(), (end - at) / page);
      const ssize_t got = ::pread(pagemap, entries.data(), count * sizeof(std::uint64_t),
                                  static_cast<off_t>(at / page * sizeof(std::uint64_t)));
      for (ssize_t i = 0; i < got / static_cast<ssize_t>(sizeof(std::uint64_t)); ++i) {
        const bool present = (entries[i] >> 63) & 1;
        const std::uint64_t frame = entries[i] & ((std::uint64_t{1} << 55) - 1);
        if (present && frame != 0) frames.push_back(frame);
      }
    }
  }
  ::close(pagemap);
  return frames;
}

// Each process's proportional share as if the window's processes were the only ones running: a
// page mapped n times among them counts 1/n to each mapping. Steady from run to run, where PSS
// follows whatever else on the machine maps the same libraries. Left at 0 without root.
void share_out_alone(std::vector<ProcessMemory>& tree) {
  std::vector<std::vector<std::uint64_t>> frames;
  std::unordered_map<std::uint64_t, int> mappings;
  for (const ProcessMemory& p : tree) {
    frames.push_back(resident_frames(p.pid));
    for (std::uint64_t frame : frames.back()) ++mappings[frame];
  }
  const double page_kib = static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    double kib = 0;
    for (std::uint64_t frame : frames[i]) kib += page_kib / mappings[frame];
    tree[i].alone_pss_kib = static_cast<long>(kib);
  }
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

}  // namespace

// Arguments: the idle time in seconds (default 60), and the executable to measure (default the
// one this benchmark was built with).
int main(int argc, char** argv) {
  const int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const std::filesystem::path exe = argc > 2 ? std::filesystem::path(argv[2]) : testing::exe_path();

  testing::DesktopSession desktop;
  if (!desktop.ready()) {
    std::fprintf(stderr, "no private X server or session bus\n");
    return 1;
  }
  testing::TrayWatcher watcher(desktop.bus_address());
  if (!watcher.owns_name()) {
    std::fprintf(stderr, "the stand-in tray host could not take its name\n");
    return 1;
  }
  testing::TempDir folders;
  const std::map<std::string, std::string> service_folders = {{"STATE_DIRECTORY", (folders / "state").string()},
                                                              {"RUNTIME_DIRECTORY", (folders / "run").string()}};
  testing::Child service(exe, {"--console"}, service_folders, folders.path());
  if (!testing::wait_for_socket(folders / "run" / "vornik-vpn.sock")) {
    std::fprintf(stderr, "the service did not start: %s\n", service.err().c_str());
    return 1;
  }

  // The window's environment: this one's, on the private desktop, with the service's socket.
  std::map<std::string, std::string> window_env = service_folders;
  window_env["DISPLAY"] = desktop.display();
  window_env["DBUS_SESSION_BUS_ADDRESS"] = desktop.bus_address();
  window_env["WAYLAND_DISPLAY"] = "";
  const auto start = Clock::now();
  testing::Child window(exe, {}, window_env, folders.path());
  if (!spin_until([&] { return watcher.new_tooltip_signals() > 0; }, std::chrono::seconds(60))) {
    std::fprintf(stderr, "the page drew no status: %s\n", window.err().c_str());
    return 1;
  }
  const double first_status_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("window start to first drawn status: %.0f ms\n", first_status_ms);
  std::fflush(stdout);

  spin_until([&] { return false; }, std::chrono::seconds(idle_seconds));
  if (window.wait(std::chrono::milliseconds(0))) {
    std::fprintf(stderr, "the window process ended: %s\n", window.err().c_str());
    return 1;
  }
  std::vector<ProcessMemory> tree = tree_memory(window.pid());
  share_out_alone(tree);
  ProcessMemory total;
  std::printf(
      "window memory after %d s idle with the page polling, per process: PSS, of it anonymous, PSS as if the "
      "window ran alone (shared pages shared out among its own processes only), resident\n",
      idle_seconds);
  for (const ProcessMemory& p : tree) {
    std::printf("  %-16s pid %-7s PSS %6.1f MiB, anonymous %6.1f MiB, alone %6.1f MiB, resident %6.1f MiB\n",
                p.name.c_str(), p.pid.c_str(), mib(p.pss_kib), mib(p.anon_pss_kib), mib(p.alone_pss_kib),
                mib(p.rss_kib));
    total.pss_kib += p.pss_kib;
    total.anon_pss_kib += p.anon_pss_kib;
    total.alone_pss_kib += p.alone_pss_kib;
    total.rss_kib += p.rss_kib;
  }
  std::printf(
      "window memory in all (%zu processes): PSS %.1f MiB, anonymous %.1f MiB, alone %.1f MiB, resident %.1f MiB\n",
      tree.size(), mib(total.pss_kib), mib(total.anon_pss_kib), mib(total.alone_pss_kib), mib(total.rss_kib));
  return 0;
}
