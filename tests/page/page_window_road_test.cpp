// One whole road through the real window under a private X server: the real page in the real
// web view, the real service and the HTTPS control server fixture. The person's keys and clicks
// are real X input (xdotool); the page is only read, never driven, by script. Screenshots of the
// add form, the main view and a dialog in both languages are kept as artefacts.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "accounts_fixture.h"
#include "control_server/control_server.h"
#include "window_fixture.h"

namespace vornik::testing {
namespace {

class PageRoad : public WindowFixture {
 protected:
  void SetUp() override {
    // The web view keeps its local storage (the language choice) under the user's data folder:
    // a folder of this test's own, set before GLib first reads it.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
      setenv(name, (home_.path() / name).c_str(), 1);
    }
    WindowFixture::SetUp();
    // The service started by the fixture inherits these: the test CA, no proxy, a fixed PC name.
    server_.trust();
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
      unsetenv(name);
    }
    setenv("COMPUTERNAME", std::string(test_device_name).c_str(), 1);
  }

  // Runs a program to its end while the window's main loop keeps going.
  void tool(const std::vector<std::string>& args) {
    Child child("/usr/bin/xdotool", args, {}, folders_->path());
    std::optional<int> status;
    ASSERT_TRUE(spin_until([&] { return (status = child.wait(std::chrono::milliseconds(0))).has_value(); }))
        << "xdotool did not end";
    ASSERT_EQ(*status, 0) << child.err();
  }

  // Where an element's centre is on the screen.
  std::pair<int, int> centre_of(const std::string& selector) {
    const std::string rect = js("const r = document.querySelector('" + selector +
                                "').getBoundingClientRect(); return [Math.round(r.x + r.width / 2), "
                                "Math.round(r.y + r.height / 2)]");
    int x = 0, y = 0;
    EXPECT_EQ(std::sscanf(rect.c_str(), "[%d,%d]", &x, &y), 2) << selector << ": " << rect;
    GtkWidget* view = GTK_WIDGET(app_->view);
    int in_window_x = 0, in_window_y = 0;
    gtk_widget_translate_coordinates(view, GTK_WIDGET(app_->main), 0, 0, &in_window_x, &in_window_y);
    int origin_x = 0, origin_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(app_->main)), &origin_x, &origin_y);
    return {origin_x + in_window_x + x, origin_y + in_window_y + y};
  }

  // X input reaches the page a little after xdotool has sent it: wait for what it brings.
  void click(const std::string& selector) {
    ASSERT_TRUE(spin_until([&] { return shown(selector) && !disabled(selector); }, std::chrono::seconds(20)))
        << selector << " is not shown, or not enabled";
    auto [x, y] = centre_of(selector);
    tool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
  }

  void type(const std::string& text) { tool({"type", "--delay", "15", text}); }
  void key(const std::string& name) { tool({"key", name}); }

  // The id of the element that has the focus, as JSON text.
  std::string focused() { return js("return document.activeElement.id"); }

  bool until_focused(const std::string& id) {
    return spin_until([&] { return focused() == "\"" + id + "\""; });
  }

  // A box's value, as JSON text.
  std::string value_of(const std::string& id) {
    return js("return document.getElementById('" + id + "').value");
  }

  // Types into the box that has the focus, which must be `id`, and waits until the box holds the
  // whole text: the key events go on arriving after xdotool has ended, and a step taken before
  // the last one lands would act on half a text.
  void type_into(const std::string& id, const std::string& text) {
    ASSERT_TRUE(until_focused(id)) << id << " has no focus; " << focused() << " has";
    type(text);
    ASSERT_TRUE(spin_until([&] { return value_of(id) == "\"" + text + "\""; }))
        << id << " holds " << js("return document.getElementById('" + id + "').value.length") << " of "
        << text.size() << " characters typed";
  }

  // Presses a key and waits for what it does.
  void press(const std::string& name, const std::function<bool()>& done, const std::string& what) {
    key(name);
    ASSERT_TRUE(spin_until(done)) << name << " did not bring " << what;
  }

  bool shown(const std::string& selector) {
    return js("const el = document.querySelector('" + selector +
              "'); return !!el && el.getClientRects().length > 0") == "true";
  }

  bool disabled(const std::string& selector) {
    return js("return document.querySelector('" + selector + "').disabled === true") == "true";
  }

  // Waits until the element is shown (a view, a dialog).
  bool until_shown(const std::string& selector) {
    return spin_until([&] { return shown(selector); }, std::chrono::seconds(20));
  }

  std::string text_of(const std::string& selector) {
    return js("return document.querySelector('" + selector + "').textContent.trim()");
  }

  bool until_text(const std::string& selector, const std::string& quoted) {
    return spin_until([&] { return text_of(selector) == quoted; }, std::chrono::seconds(20));
  }

  void screenshot(const std::string& name) {
    // Let WebKit paint the last change: two frames in the page, then the window's own drawing.
    js("await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))); return true");
    spin_for(std::chrono::milliseconds(500));
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(app_->main));
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
    ASSERT_NE(shot, nullptr);
    EXPECT_TRUE(gdk_pixbuf_save(shot, artefact(name + ".png").c_str(), "png", nullptr, nullptr));
    g_object_unref(shot);
  }

  std::string tray_tip() {
    if (watcher_->items().empty()) return {};
    return watcher_->tooltip_title(watcher_->items().front());
  }

  TempDir home_;
  ControlServer server_;
};

TEST_F(PageRoad, AddAProfileByHostAndPortSeeItSignedInAndSignOutInBothLanguages) {
  server_.answer("POST", "/v1/client/login", {.body = login_body("tok-dina", "dina")});
  server_.answer("POST", "/v1/client/device", {.status = 201, .body = profile_body("dev-1", 2)});
  server_.answer("POST", "/v1/client/logout", {.body = "{}"});
  start_service();
  open_window();

  // No profiles: the add form, its focus in the workspace box.
  ASSERT_TRUE(until_shown("#v-add")) << js("return document.body.innerText");
  EXPECT_FALSE(shown("#b-add-back"));
  ASSERT_TRUE(until_focused("a-ws"));

  // The server type by keyboard: back to the select, one down to "Own server". Each key's effect
  // is waited for before the next key is pressed.
  click("#a-ws");
  ASSERT_NO_FATAL_FAILURE(
      press("shift+Tab", [&] { return focused() == "\"a-kind\""; }, "the focus to the server type"));
  ASSERT_NO_FATAL_FAILURE(
      press("Down", [&] { return value_of("a-kind") == "\"own\"" && shown("#a-host"); }, "the own server's boxes"));
  const std::string typed = server_.base().substr(std::string("https://").size());  // 127.0.0.1:PORT
  const std::string host = typed.substr(0, typed.find(':'));
  const std::string port = typed.substr(typed.find(':') + 1);
  click("#a-host");
  ASSERT_NO_FATAL_FAILURE(type_into("a-host", host));
  ASSERT_NO_FATAL_FAILURE(press("Tab", [&] { return focused() == "\"a-port\""; }, "the focus to the port"));
  ASSERT_NO_FATAL_FAILURE(type_into("a-port", port));
  ASSERT_NO_FATAL_FAILURE(press("Tab", [&] { return focused() == "\"a-user\""; }, "the focus to the user name"));
  ASSERT_NO_FATAL_FAILURE(type_into("a-user", "Dina"));
  ASSERT_NO_FATAL_FAILURE(press("Tab", [&] { return focused() == "\"a-pass\""; }, "the focus to the password"));
  ASSERT_NO_FATAL_FAILURE(type_into("a-pass", "correct horse battery"));
  const std::string boxes = "return [document.getElementById('a-kind').value, document.getElementById('a-host').value, "
                            "document.getElementById('a-port').value, document.getElementById('a-user').value, "
                            "document.getElementById('a-pass').value.length]";
  EXPECT_EQ(js(boxes), "[\"own\",\"" + host + "\",\"" + port + "\",\"Dina\",21]");
  screenshot("window-add-en");
  click("#b-add");

  // Signed in: the main view, its password box already empty.
  ASSERT_TRUE(until_shown("#v-main")) << text_of("#column");
  EXPECT_EQ(js("return document.getElementById('a-pass').value"), "\"\"");
  EXPECT_EQ(text_of("#state-word"), "\"Disconnected\"");
  EXPECT_EQ(text_of("#b-switch"), "\"Connect\"");
  EXPECT_EQ(text_of("#sites li.empty"), "\"Connect to see your sites.\"");
  EXPECT_TRUE(shown("#picker-wrap"));
  const auto logins = server_.calls();
  ASSERT_FALSE(logins.empty());
  EXPECT_EQ(logins.front().path, "/v1/client/login");
  EXPECT_NE(logins.front().body.find("\"correct horse battery\""), std::string::npos);
  const std::string label = js("return document.getElementById('foot-label').textContent");
  const std::string bare_label = label.substr(1, label.size() - 2);
  EXPECT_TRUE(spin_until([&] { return tray_tip() == "Vornik VPN · Disconnected · " + bare_label; })) << tray_tip();
  screenshot("window-main-en");

  click("#b-remove");
  ASSERT_TRUE(until_shown("#d-remove"));
  EXPECT_EQ(text_of("#d-remove-title"), "\"Delete the profile \\\"" + bare_label + "\\\"?\"");
  screenshot("window-dialog-en");
  ASSERT_NO_FATAL_FAILURE(press("Escape", [&] { return !shown("#d-remove"); }, "the dialog closed"));

  // In Indonesian: the same views in the other words, the tray too.
  click("[data-lang=id]");
  ASSERT_TRUE(until_text("#state-word", "\"Terputus\""));
  EXPECT_EQ(text_of("#b-switch"), "\"Hubungkan\"");
  EXPECT_TRUE(spin_until([&] { return tray_tip() == "Vornik VPN · Terputus · " + bare_label; })) << tray_tip();
  screenshot("window-main-id");
  click("#b-remove");
  ASSERT_TRUE(until_shown("#d-remove"));
  EXPECT_EQ(text_of("#d-remove-title"), "\"Hapus profil \\\"" + bare_label + "\\\"?\"");
  screenshot("window-dialog-id");
  click("#d-remove .cancel");
  ASSERT_TRUE(spin_until([&] { return !shown("#d-remove"); }));
  click("#picker");
  click("#b-menu-add");
  ASSERT_TRUE(until_shown("#v-add"));
  EXPECT_TRUE(shown("#b-add-back"));
  EXPECT_EQ(text_of("#b-add"), "\"Masuk\"");
  screenshot("window-add-id");
  click("#b-add-back");
  ASSERT_TRUE(until_shown("#v-main"));

  // Sign out: the profile stays, signed out, and the page asks to sign in again.
  click("#b-signout");
  ASSERT_TRUE(until_shown("#v-again"));
  EXPECT_EQ(text_of("#again-word"), "\"Perlu masuk lagi\"");
  EXPECT_EQ(js("const a = await invoke('status'); return [a.status.signed_in, a.status.profiles.length]"),
            "[false,1]");
  bool logged_out = false;
  for (const auto& call : server_.calls()) logged_out = logged_out || call.path == "/v1/client/logout";
  EXPECT_TRUE(logged_out);
}

}  // namespace
}  // namespace vornik::testing
