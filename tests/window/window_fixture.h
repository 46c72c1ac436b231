#pragma once

// A window test's world: a private desktop (X server and session bus) with a tray watcher, private
// service folders, and the real shell built in this process, driven by evaluating script in its
// web view.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop_session.h"
#include "test_support.h"
#include "tray_watcher.h"
#include "window/app_config.h"
#include "window/shell.h"

namespace vornik::testing {

class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The real service (`vornik-vpn --console`) on the private folders, answering on its socket.
  void start_service();
  // The shell built from the generated context, its window shown and its page loaded. Tests of the
  // shell alone give "about:blank" instead of the built-in page, so that no page acts meanwhile.
  void open_window(std::string_view url = page_entry);

  // Runs the main loop until `ready` holds or `limit` passes; gives whether it held.
  bool spin_until(const std::function<bool()>& ready, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Runs the main loop for a while.
  void spin_for(std::chrono::milliseconds time);
  // The body of an async function evaluated in the page's top frame; its result as JSON text, or
  // "error: " and WebKit's text.
  std::string js(const std::string& body);
  // Evaluates `invoke(name, args)` in the page: {"answer":...} or {"rejected":"..."} as JSON text.
  std::string invoke(const std::string& name, const std::string& args_json = "{}");

  std::filesystem::path socket_path() const { return runtime_ / "vornik-vpn.sock"; }
  std::filesystem::path artefact(const std::string& name) const;

  std::unique_ptr<DesktopSession> desktop_;
  std::unique_ptr<TrayWatcher> watcher_;
  std::unique_ptr<TempDir> folders_;
  std::filesystem::path state_;
  std::filesystem::path runtime_;
  std::unique_ptr<Child> service_;
  std::unique_ptr<WindowApp> app_;
  bool quit_asked_ = false;
};

}  // namespace vornik::testing
