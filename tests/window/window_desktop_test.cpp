// The window process as a desktop sees it: its window's class matches the launcher's desktop
// entry, GTK's own command-line options do nothing, its start writes no warning, and closing the
// window ends the process when no tray host shows its icon, but only hides it when one does.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "window/app_config.h"
#include "window_fixture.h"
#include "x_windows.h"

namespace vornik::testing {
namespace {

constexpr const char* window_title = "Vornik VPN";

class WindowDesktop : public WindowFixture {
 protected:
  // The process's main window once it is shown, or nothing when it is not within a minute.
  std::optional<TopWindow> shown_window(XDesktop& x, const Child& window) {
    std::optional<TopWindow> main;
    if (!spin_until(
            [&] {
              main = x.window_of(window.pid(), window_title);
              return main && main->viewable;
            },
            std::chrono::seconds(60))) {
      return std::nullopt;
    }
    return main;
  }
};

// The environment of a window process started on the test's private desktop.
std::map<std::string, std::string> desktop_env(const DesktopSession& desktop) {
  return {{"ASAN_OPTIONS", "detect_leaks=0"},
          {"DISPLAY", desktop.display()},
          {"DBUS_SESSION_BUS_ADDRESS", desktop.bus_address()},
          {"WAYLAND_DISPLAY", ""},
          {"NO_AT_BRIDGE", "1"}};
}

// The value of one key of the launcher's desktop entry.
std::string desktop_entry_value(const std::string& key) {
  std::ifstream entry(VORNIK_DESKTOP_ENTRY);
  std::string line;
  while (std::getline(entry, line)) {
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return {};
}

TEST_F(WindowDesktop, GtksOwnOptionsDoNothingAndTheWindowsClassIsTheLaunchers) {
  XDesktop x(desktop_->display());
  ASSERT_TRUE(x.connected());
  // Acted on, the first would open another (here: no) display, the next two rename the window's
  // class, the module would be looked for and reported missing, and the last would make every
  // warning fatal.
  const std::string other_display = desktop_->display() + "9";
  Child window(exe_path(),
               {"--display=" + other_display, "--class=Other", "--name=other", "--gtk-module=no-such-module",
                "--g-fatal-warnings"},
               desktop_env(*desktop_), folders_->path());
  const std::optional<TopWindow> main = shown_window(x, window);
  ASSERT_TRUE(main) << window.err();
  ASSERT_TRUE(spin_until([this] { return !watcher_->items().empty(); }, std::chrono::seconds(60))) << window.err();

  EXPECT_EQ(main->instance_name, app_identifier);
  EXPECT_EQ(main->class_name, app_identifier);
  // The launcher is one application with the window: the entry is named for the identifier and
  // names the window's class.
  EXPECT_EQ(std::filesystem::path(VORNIK_DESKTOP_ENTRY).filename(), std::string(app_identifier) + ".desktop");
  EXPECT_EQ(desktop_entry_value("StartupWMClass"), main->class_name);
  EXPECT_EQ(window.wait(std::chrono::milliseconds(0)), std::nullopt) << window.err();
  EXPECT_EQ(window.err().find("no-such-module"), std::string::npos) << window.err();
}

TEST_F(WindowDesktop, WithoutATrayHostClosingTheWindowEndsTheProcess) {
  watcher_.reset();  // a desktop with no notification area
  XDesktop x(desktop_->display());
  ASSERT_TRUE(x.connected());
  Child window(exe_path(), {}, desktop_env(*desktop_), folders_->path());
  const std::optional<TopWindow> main = shown_window(x, window);
  ASSERT_TRUE(main) << window.err();
  ASSERT_TRUE(x.ask_to_close(main->id));
  EXPECT_EQ(window.wait(std::chrono::seconds(20)), 0) << window.err();
}

TEST_F(WindowDesktop, WithATrayHostClosingHidesTheWindowAndTheTrayBringsItBackOrEndsIt) {
  XDesktop x(desktop_->display());
  ASSERT_TRUE(x.connected());
  Child window(exe_path(), {}, desktop_env(*desktop_), folders_->path());
  const std::optional<TopWindow> main = shown_window(x, window);
  ASSERT_TRUE(main) << window.err();
  ASSERT_TRUE(spin_until([this] { return watcher_->host_reads() > 0; }, std::chrono::seconds(60))) << window.err();
  const std::string item = watcher_->items().at(0);
  // A round trip to the window process behind the watcher's answer: the process has taken it in.
  (void)watcher_->tooltip_title(item);

  ASSERT_TRUE(x.ask_to_close(main->id));
  EXPECT_TRUE(spin_until([&] {
    const auto now = x.window_of(window.pid(), window_title);
    return now && !now->viewable;
  }));
  // Still running: the tray's "Open" shows the window again, and "Close this window" ends it.
  const auto menu = watcher_->menu(item);
  const auto entry = [&](const std::string& label) {
    for (const MenuEntry& e : menu)
      if (e.label == label) return e.id;
    return -1;
  };
  watcher_->click(item, entry("Open"));
  EXPECT_TRUE(spin_until([&] {
    const auto now = x.window_of(window.pid(), window_title);
    return now && now->viewable;
  }));
  EXPECT_EQ(window.wait(std::chrono::milliseconds(0)), std::nullopt) << window.err();
  watcher_->click(item, entry("Close this window"));
  EXPECT_EQ(window.wait(std::chrono::seconds(20)), 0) << window.err();
}

// GLib's log lines of the kinds a person reads as a fault: "Gtk-WARNING **", "WARNING **",
// "CRITICAL **" and the like, from any domain and any of the window's processes. The test's
// private desktop has no accessibility bus, which a person's desktop has; the web process
// sometimes says it cannot reach it, and that line is the test desktop's, not the window's.
std::vector<std::string> warning_lines(const std::string& err) {
  std::vector<std::string> found;
  std::istringstream lines(err);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("Can't connect to a11y bus") != std::string::npos) continue;
    if (line.find("WARNING **") != std::string::npos || line.find("CRITICAL **") != std::string::npos) {
      found.push_back(line);
    }
  }
  return found;
}

TEST_F(WindowDesktop, TheStartPrintsNoWarningOfItsOwnMaking) {
  start_service();
  XDesktop x(desktop_->display());
  ASSERT_TRUE(x.connected());
  // As a desktop starts it: nothing of what the window sets for itself comes from outside.
  auto env = desktop_env(*desktop_);
  env["GDK_GL"] = "";
  env["GDK_DEBUG"] = "";
  env["JSC_useJIT"] = "";
  Child window(exe_path(), {}, env, folders_->path());
  ASSERT_TRUE(shown_window(x, window)) << window.err();
  // Past the start: the page has asked the service and drawn its first status into the tray.
  ASSERT_TRUE(spin_until(
      [&] { return !watcher_->items().empty() && watcher_->tooltip_title(watcher_->items().at(0)) != window_title; },
      std::chrono::seconds(60)))
      << window.err();
  EXPECT_EQ(watcher_->tooltip_title(watcher_->items().at(0)), "Vornik VPN · Disconnected");
  EXPECT_EQ(warning_lines(window.err()), std::vector<std::string>{}) << window.err();
  EXPECT_EQ(window.wait(std::chrono::milliseconds(0)), std::nullopt) << window.err();
}

}  // namespace
}  // namespace vornik::testing
