/*
 * Runs each window test against a private desktop: SetUp points this process's environment at a
 * fresh X display, session bus and temporary state and run folders, opens GTK there and starts a
 * tray watcher, and TearDown removes them in the reverse order. open_window builds the window in
 * this process from the generated context and waits until its page has loaded. js and invoke then
 * run script in that page by turning the GLib main loop until the asynchronous reply arrives, so
 * they need open_window first. start_service runs the executable as a console service on the same
 * folders, for tests that need one.
 */
#include "window_fixture.h"

#include <gtk/gtk.h>

#include <cstdlib>

#include "json/parse.h"
#include "socket_test_support.h"
#include "window/app_config.h"

namespace vornik::testing {

void WindowFixture::SetUp() {
  desktop_ = std::make_unique<DesktopSession>();
  ASSERT_TRUE(desktop_->ready()) << "no private X server or session bus";
  // GTK reads these when gtk_init_check runs below, so they must be set before it.
  setenv("DISPLAY", desktop_->display().c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", desktop_->bus_address().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  // No accessibility bus is started for the test's own session.
  setenv("NO_AT_BRIDGE", "1", 1);

  folders_ = std::make_unique<TempDir>();
  state_ = folders_->path() / "state";
  runtime_ = folders_->path() / "run";
  std::filesystem::create_directories(state_);
  std::filesystem::create_directories(runtime_);
  setenv("STATE_DIRECTORY", state_.c_str(), 1);
  setenv("RUNTIME_DIRECTORY", runtime_.c_str(), 1);

  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK could not open " << desktop_->display();
  watcher_ = std::make_unique<TrayWatcher>(desktop_->bus_address());
  ASSERT_TRUE(watcher_->owns_name());
}

void WindowFixture::TearDown() {
  if (app_ != nullptr && app_->main != nullptr) gtk_widget_destroy(GTK_WIDGET(app_->main));
  // Lets the work queued by the destroy run before the objects and the desktop go.
  spin_for(std::chrono::milliseconds(50));
  // The shell's objects stay: WebKit and GTK keep theirs for the process's life too.
  (void)app_.release();
  // The watcher goes before the desktop whose bus it is connected to.
  watcher_.reset();
  service_.reset();
  desktop_.reset();
  folders_.reset();
}

void WindowFixture::start_service() {
  service_ = std::make_unique<Child>(
      exe_path(), std::vector<std::string>{"--console"},
      std::map<std::string, std::string>{{"STATE_DIRECTORY", state_.string()}, {"RUNTIME_DIRECTORY", runtime_.string()}},
      folders_->path());
  ASSERT_TRUE(wait_for_socket(socket_path())) << service_->err();
}

void WindowFixture::open_window(std::string_view url) {
  auto context = generated_context();
  ASSERT_TRUE(context.has_value());
  context->window.url = std::string(url);
  auto app = build_window_app(std::move(*context));
  ASSERT_TRUE(app.has_value()) << app.error();
  app_ = std::move(*app);
  // A quit from the window is only recorded, so the test process keeps running.
  app_->quit = [this] { quit_asked_ = true; };
  gtk_widget_show_all(GTK_WIDGET(app_->main));
  // Done only when the view shows exactly the asked URL and has stopped loading; a page that moved
  // to another URL runs out the limit.
  ASSERT_TRUE(spin_until([this, url] {
    const char* uri = webkit_web_view_get_uri(app_->view);
    return uri != nullptr && std::string_view(uri) == url && !webkit_web_view_is_loading(app_->view);
  }));
  ASSERT_EQ(js("return document.readyState"), "\"complete\"");
}

bool WindowFixture::spin_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    // The condition is checked once more after each iteration, so a ready() that turns true in the
    // last turn still counts.
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

void WindowFixture::spin_for(std::chrono::milliseconds time) {
  const auto end = std::chrono::steady_clock::now() + time;
  // The outer limit is one second past the wait, so the inner deadline is what ends it.
  spin_until([&] { return std::chrono::steady_clock::now() > end; }, time + std::chrono::seconds(1));
}

std::string WindowFixture::js(const std::string& body) {
  struct Pending {
    bool done = false;
    std::string result;
  } pending;
  // The body runs as an async function's body, so it may use await and return; the returned value
  // comes back as JSON text.
  webkit_web_view_call_async_javascript_function(
      app_->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value == nullptr) {
          p->result = std::string("error: ") + (error != nullptr ? error->message : "");
          if (error != nullptr) g_error_free(error);
        } else {
          char* json = jsc_value_to_json(value, 0);
          // A value with no JSON form, such as undefined, gives null here and is reported as
          // "undefined".
          p->result = json != nullptr ? json : "undefined";
          g_free(json);
          g_object_unref(value);
        }
        p->done = true;
      },
      &pending);
  EXPECT_TRUE(spin_until([&] { return pending.done; })) << "script did not finish: " << body;
  return pending.result;
}

std::string WindowFixture::invoke(const std::string& name, const std::string& args_json) {
  // Written out by the page itself, so that the answer's members keep their order.
  const std::string text = js("let outcome; try { outcome = { answer: await invoke(\"" + name + "\", " + args_json +
                              ") }; } catch (rejection) { outcome = { rejected: rejection }; } "
                              "return JSON.stringify(outcome);");
  // The page returns a string, so js gives it JSON-encoded once more; this unwraps it, and text
  // that is no JSON string, such as "error: ...", is returned as it came.
  auto value = json::parse(text);
  if (!value || value->as_string() == nullptr) return text;
  return *value->as_string();
}

std::filesystem::path WindowFixture::artefact(const std::string& name) const {
  // Created on each call, so the caller can write to the path at once.
  std::filesystem::path folder = VORNIK_ARTEFACTS;
  std::filesystem::create_directories(folder);
  return folder / name;
}

}  // namespace vornik::testing
