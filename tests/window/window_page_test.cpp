// The real window under a private X server: the page's invoke reaches the commands through the
// real channel and the real service; no other page or frame does; the policy keeps the page to
// its own files; the window keeps its shape and is drawn.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "command_answer.h"
#include "json/parse.h"
#include "window/app_info.h"
#include "window/pipe_client_async.h"
#include "window_fixture.h"

namespace vornik::testing {
namespace {

using WindowPage = WindowFixture;

std::string answered(const std::string& json) { return "{\"answer\":" + json + "}"; }
std::string rejected(const std::string& text) {
  std::string out = "{\"rejected\":";
  json::append_string(out, text);
  return out + "}";
}

TEST_F(WindowPage, InvokeReachesTheCommandsAndTheService) {
  open_window();
  EXPECT_STREQ(gtk_window_get_title(app_->main), "Vornik VPN");

  // Without the service: an ordinary answer that says so, never a rejection.
  const std::string not_running = *write_command_answer(could_not_ask(
      "The VPN service is not running. Reinstall the app, or start the service as root with "
      "\"systemctl start vornik-vpn\"."));
  EXPECT_EQ(invoke("status"), answered(not_running));

  start_service();
  EXPECT_EQ(js("const a = await invoke('status'); return [a.ok, a.status.state, a.status.signed_in, a.message]"),
            R"([true,"disconnected",false,""])");
  EXPECT_EQ(js("return Object.keys(await invoke('status'))"),
            R"(["ok","message","code","args","ask","note","status"])");

  EXPECT_EQ(invoke("app_info"), answered(write_app_info()));
  // Arguments left out.
  const auto bare = json::parse(js("return JSON.stringify(await invoke('app_info'))"));
  ASSERT_TRUE(bare && bare->as_string() != nullptr);
  EXPECT_EQ(*bare->as_string(), write_app_info());
  EXPECT_EQ(invoke("form_of", R"({"server":"https://vpn.example.com:8443"})"),
            answered(R"({"kind":"own","workspace":"","host":"vpn.example.com","port":"8443"})"));
  EXPECT_EQ(invoke("form_check", R"({"kind":"own","workspace":"","host":"vpn.example.com","port":""})"),
            answered(R"({"ok":true,"typed":"vpn.example.com","server":"https://vpn.example.com","host":"","code":"","message":""})"));
  EXPECT_EQ(invoke("set_tray", R"({"state":"disconnected","tip":"t","words":["a","b","c"],"profiles":[]})"),
            answered("null"));

  EXPECT_EQ(invoke("statuz"), rejected("Command statuz not found"));
  EXPECT_EQ(invoke("sign_in_and_delete_x"), rejected("Command sign_in_and_delete_x not found"));
  EXPECT_EQ(invoke("add_profile", R"({"server":"s","username":"u","password":"p"})"),
            rejected("invalid args `label` for command `add_profile`: command add_profile missing required key label"));
  EXPECT_EQ(invoke("set_auto_connect", R"({"on":"yes"})"),
            rejected("invalid args `on` for command `set_auto_connect`: invalid type: string \"yes\", expected a boolean"));
  // A service refusal is an answer with ok false, not a rejection.
  EXPECT_EQ(js("const a = await invoke('rename_profile', {id: 'a1b2c3d4', label: 'Home'}); return [a.ok, a.code]"),
            R"([false,"profile_not_found"])");
}

TEST_F(WindowPage, OtherFramesAndPagesGetNoCommand) {
  start_service();
  open_window();
  const std::string refused_app_info = "Command app_info not allowed by ACL";

  // A frame inside the page has no invoke of its own, and its own messages are refused.
  EXPECT_EQ(js(R"(
    const frame = document.createElement('iframe');
    const loaded = new Promise((resolve) => { frame.onload = resolve; });
    frame.srcdoc = '<p>frame</p>';
    document.body.appendChild(frame);
    await loaded;
    const w = frame.contentWindow;
    const reply = await w.webkit.messageHandlers.vornik.postMessage(
        JSON.stringify({ key: '', name: 'app_info', args: {} }));
    return [typeof w.invoke, JSON.parse(reply)];
  )"),
            "[\"undefined\",{\"error\":\"" + refused_app_info + "\"}]");

  // The top frame without the channel's key is refused too.
  EXPECT_EQ(js(R"(
    const reply = await window.webkit.messageHandlers.vornik.postMessage(
        JSON.stringify({ key: 'guess', name: 'status', args: {} }));
    return JSON.parse(reply);
  )"),
            R"({"error":"Command status not allowed by ACL"})");

  // The page cannot leave the built-in files.
  js("location.href = 'http://198.51.100.1/'; return true");
  spin_for(std::chrono::milliseconds(500));
  EXPECT_STREQ(webkit_web_view_get_uri(app_->view), "vornik://app/index.html");

  // A page that is not one of the built-in files gets none of the commands.
  webkit_web_view_load_html(app_->view, "<p>another page</p>", "about:blank");
  ASSERT_TRUE(spin_until([this] { return !webkit_web_view_is_loading(app_->view); }));
  ASSERT_EQ(js("return typeof invoke"), "\"function\"");
  EXPECT_EQ(invoke("app_info"), rejected(refused_app_info));
  EXPECT_EQ(invoke("status"), rejected("Command status not allowed by ACL"));
}

TEST_F(WindowPage, PolicyKeepsThePageToItsOwnFiles) {
  open_window();

  // A loopback listener that no page request may reach.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

  EXPECT_EQ(js(R"(
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
    let outcome;
    try { await fetch(')" + url + R"('); outcome = 'loaded'; } catch (e) { outcome = 'blocked'; }
    await new Promise((resolve) => setTimeout(resolve, 100));
    return [outcome, violations];
  )"),
            R"(["blocked",["connect-src"]])");
  pollfd waiting{listener, POLLIN, 0};
  EXPECT_EQ(poll(&waiting, 1, 200), 0) << "the page reached another origin";
  close(listener);

  // Inline script does not run; the page's own files and data: images load.
  EXPECT_EQ(js(R"(
    const s = document.createElement('script');
    s.textContent = 'window.ranInline = true';
    document.head.appendChild(s);
    const img = new Image();
    const shown = new Promise((resolve) => { img.onload = () => resolve(true); img.onerror = () => resolve(false); });
    img.src = 'data:image/gif;base64,R0lGODlhAQABAAAAACw=';
    const css = [...document.styleSheets].some((sheet) => sheet.href && sheet.href.endsWith('/app.css'));
    return [window.ranInline === true, await shown, css];
  )"),
            "[false,true,true]");
}

// The page starts in the language of the window process's messages locale: LC_MESSAGES counts
// when LC_ALL is not set, even where the locale itself is not installed on the machine.
class WindowLanguage : public WindowFixture {
 protected:
  void SetUp() override {
    // No stored choice: the web view's storage lives in this test's own folder.
    setenv("XDG_DATA_HOME", (data_.path() / "data").c_str(), 1);
    unsetenv("LC_ALL");
    unsetenv("LANGUAGE");
    setenv("LC_MESSAGES", "id_ID.UTF-8", 1);
    setenv("LANG", "C.UTF-8", 1);
    WindowFixture::SetUp();
  }
  TempDir data_;
};

TEST_F(WindowLanguage, ThePageStartsInTheMessagesLocalesLanguage) {
  open_window();
  EXPECT_EQ(js("return navigator.language.toLowerCase()"), "\"id-id\"");
  EXPECT_EQ(js("return document.documentElement.lang"), "\"id\"");
}

// Whether a file under `folder` holds `text`, in UTF-8 or in UTF-16 (as the web view's storage
// may keep it).
bool some_file_holds(const std::filesystem::path& folder, const std::string& text) {
  std::string wide;
  for (char c : text) wide += std::string{c, '\0'};
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    const std::string bytes = read_text(it->path());
    if (bytes.find(text) != std::string::npos || bytes.find(wide) != std::string::npos) return true;
  }
  return false;
}

// The person's choice of language stays where the window has always kept its page's storage,
// named for the executable, so that it survives the window's program name becoming the
// application's identifier.
TEST_F(WindowLanguage, TheChosenLanguageIsKeptInTheWindowsOwnDataFolder) {
  open_window();
  EXPECT_EQ(js("document.querySelector('button.lang[data-lang=\"en\"]').click(); "
               "return [document.documentElement.lang, localStorage.getItem('lang')]"),
            R"(["en","en"])");
  const std::filesystem::path data = data_.path() / "data";
  EXPECT_TRUE(spin_until([&] { return some_file_holds(data / "vornik-vpn", "lang"); }))
      << "the choice was not stored under " << (data / "vornik-vpn");
  EXPECT_FALSE(std::filesystem::exists(data / app_identifier));
}

TEST_F(WindowPage, TheWindowKeepsItsShapeHidesOnCloseAndIsDrawn) {
  start_service();
  open_window();
  int width = 0, height = 0;
  gtk_window_get_size(app_->main, &width, &height);
  EXPECT_EQ(width, 400);
  EXPECT_EQ(height, 700);

  // The page has drawn the status it was given: wait until it shows the product name and one of
  // its views, then take the web view's picture as the window shows it.
  ASSERT_TRUE(spin_until([this] {
    return js("return document.body.innerText.includes('Vornik VPN') && "
              "[...document.querySelectorAll('section.view')].some((v) => !v.classList.contains('hidden'))") == "true";
  }));
  struct Shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } shot;
  webkit_web_view_get_snapshot(
      app_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<Shot*>(data);
        s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        s->done = true;
      },
      &shot);
  ASSERT_TRUE(spin_until([&] { return shot.done; }));
  ASSERT_NE(shot.surface, nullptr);
  const std::filesystem::path png = artefact("window-main.png");
  EXPECT_EQ(cairo_surface_write_to_png(shot.surface, png.c_str()), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(shot.surface), 400);
  // Not one flat colour: something was drawn.
  cairo_surface_flush(shot.surface);
  const unsigned char* pixels = cairo_image_surface_get_data(shot.surface);
  const int stride = cairo_image_surface_get_stride(shot.surface);
  bool varied = false;
  for (int y = 0; y < cairo_image_surface_get_height(shot.surface) && !varied; ++y)
    for (int x = 0; x < cairo_image_surface_get_width(shot.surface) && !varied; ++x)
      varied = std::memcmp(pixels + y * stride + x * 4, pixels, 4) != 0;
  EXPECT_TRUE(varied);
  cairo_surface_destroy(shot.surface);

  // It cannot be made smaller than 360 x 520.
  gtk_window_resize(app_->main, 200, 200);
  spin_for(std::chrono::milliseconds(300));
  gtk_window_get_size(app_->main, &width, &height);
  EXPECT_GE(width, 360);
  EXPECT_GE(height, 520);

  // With a tray host to show the icon, closing hides it; the page keeps running; the tray's open
  // brings it back.
  ASSERT_TRUE(spin_until([this] { return app_->tray->host_registered(); }));
  gtk_window_close(app_->main);
  EXPECT_TRUE(spin_until([this] { return !gtk_widget_get_visible(GTK_WIDGET(app_->main)); }));
  EXPECT_EQ(js("const a = await invoke('status'); return a.ok"), "true");
  on_tray_menu(*app_, "open");
  EXPECT_TRUE(spin_until([this] { return gtk_widget_get_visible(GTK_WIDGET(app_->main)) == TRUE; }));
  EXPECT_FALSE(quit_asked_);
  on_tray_menu(*app_, "quit");
  EXPECT_TRUE(quit_asked_);
}

}  // namespace
}  // namespace vornik::testing
