#pragma once

// The window process's shell: the one window `main` with the built-in page in a web view, the
// command channel between the page and the native commands, and the tray icon.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "window/app_config.h"
#include "window/tray_icon.h"

namespace vornik {

// The tray's last look, and the unbadged icon it is drawn from.
struct TrayState {
  std::optional<std::vector<std::uint8_t>> icon;  // RGBA, copied at setup
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::mutex lock;        // guards last_key alone
  std::string last_key;   // the tray key of the last look taken on
};

// The running application: what the shell was built from and what it made.
struct WindowApp {
  AppContext context;
  GtkWindow* main = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<TrayIcon> tray;
  std::unique_ptr<TrayState> tray_state;
  // A random text known only to the script the shell puts into the top frame of the window's own
  // page, so that a message from any other frame is told apart.
  std::string channel_key;
  // Asks the event loop to end; the quit item calls it.
  std::function<void()> quit;
};

// Builds the window `main` from the context (hidden until shown by the caller), with its web view
// loading the built-in page, then runs the setup step. A failure of either is the start failure.
std::expected<std::unique_ptr<WindowApp>, std::string> build_window_app(AppContext context);

// The setup step: the window title, the first tray menu and the tray icon, the tray state.
std::expected<void, std::string> setup_shell(WindowApp& app);

// Closing a window hides it instead; its page keeps running. While no tray host shows the tray
// icon, closing ends the window process instead, as the tray's quit item does.
gboolean hide_instead_of_close(GtkWidget* window, GdkEvent* event, gpointer app);

// Makes the web view of the window `main`: the built-in files through the custom scheme with the
// content-security policy, the command channel and the `invoke` function in the top frame.
std::expected<WebKitWebView*, std::string> create_page_view(WindowApp& app);

// What answers one invocation of the page: the answer as JSON text ("null" for none), or the
// rejection text.
using InvocationReply = std::function<void(std::expected<std::string, std::string>)>;

// The one handler of every command the page invokes. Gives false for a name it does not handle
// (the caller then rejects it); the four immediate commands are answered before it returns, the
// 16 service commands later, from the main loop.
bool dispatch_command(WindowApp& app, std::string_view name, const json::Value& args, InvocationReply reply);

// Carries out a chosen tray menu item.
void on_tray_menu(WindowApp& app, std::string_view item_id);

// The `set_tray` command: the tray's look from the page.
std::expected<void, std::string> set_tray(WindowApp& app, const json::Value& args);

}  // namespace vornik
