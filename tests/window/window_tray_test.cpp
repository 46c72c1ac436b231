// The tray over a private session bus, read back as a desktop's tray host reads it, and the window
// process started as a person starts it.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "json/parse.h"
#include "response.h"
#include "tray_badge.h"
#include "window_fixture.h"

namespace vornik::testing {
namespace {

using WindowTray = WindowFixture;

// The picture as the tray protocol carries it (ARGB, network byte order) from RGBA pixels.
std::vector<std::uint8_t> argb_of(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> argb(rgba.size());
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    argb[i] = rgba[i + 3];
    argb[i + 1] = rgba[i];
    argb[i + 2] = rgba[i + 1];
    argb[i + 3] = rgba[i + 2];
  }
  return argb;
}

MenuEntry plain(std::string label, bool enabled = true) {
  return {0, "", std::move(label), enabled, "", 0};
}
MenuEntry check(std::string label, bool checked) {
  return {0, "", std::move(label), true, "checkmark", checked ? 1 : 0};
}
MenuEntry separator() { return {0, "separator", "", true, "", 0}; }

// The entries without their D-Bus numbers, for comparison.
std::vector<MenuEntry> shapes(std::vector<MenuEntry> entries) {
  for (MenuEntry& e : entries) e.id = 0;
  return entries;
}

int entry_id(const std::vector<MenuEntry>& entries, const std::string& label) {
  for (const MenuEntry& e : entries)
    if (e.label == label) return e.id;
  return -1;
}

constexpr const char* look_args = R"({"state":"connected","tip":"Vornik VPN · Connected · Home",
  "words":{"open":"Open","disconnect":"Disconnect","quit":"Close this window"},
  "profiles":[{"id":"a1b2c3d4","label":"Home","connected":true,"current":true},
              {"id":"e5f6a7b8","label":"Work","connected":false,"current":false}]})";

// The looks are given straight to `set_tray` (the page's path to it is the page test's): no page
// is loaded, so nothing else changes the tray meanwhile.
void give_look(WindowApp& app, std::string_view args_text) {
  auto args = json::parse(args_text);
  ASSERT_TRUE(args.has_value());
  auto done = set_tray(app, *args);
  ASSERT_TRUE(done.has_value()) << done.error();
}

TEST_F(WindowTray, TheTrayFollowsSetTrayAndAnIdenticalLookChangesNothing) {
  open_window("about:blank");
  ASSERT_TRUE(spin_until([this] { return !watcher_->items().empty(); })) << "the tray never registered";
  const std::string item = watcher_->items().front();

  // Before the page's first look: the plain icon, the product name, Open and Close this window.
  EXPECT_EQ(watcher_->tooltip_title(item), "Vornik VPN");
  EXPECT_EQ(shapes(watcher_->menu(item)), (std::vector<MenuEntry>{plain("Open"), plain("Close this window")}));
  ASSERT_TRUE(app_->context.icon.has_value());
  const IconPixels& icon = *app_->context.icon;
  auto pixmaps = watcher_->icon_pixmaps(item);
  ASSERT_EQ(pixmaps.size(), 1u);
  EXPECT_EQ(pixmaps[0].width, static_cast<int>(icon.width));
  EXPECT_EQ(pixmaps[0].argb, argb_of(icon.rgba));

  give_look(*app_, look_args);
  EXPECT_TRUE(spin_until([&] { return watcher_->tooltip_title(item) == "Vornik VPN · Connected · Home"; }));
  std::uint32_t revision = 0;
  EXPECT_EQ(shapes(watcher_->menu(item, &revision)),
            (std::vector<MenuEntry>{check("\u25CF Home", true), check("Work", false), separator(), plain("Disconnect"),
                                    plain("Open"), plain("Close this window")}));
  pixmaps = watcher_->icon_pixmaps(item);
  ASSERT_EQ(pixmaps.size(), 1u);
  const auto badged = draw_status_badge(icon.rgba, icon.width, icon.height, tray_colour_index("connected"));
  EXPECT_EQ(pixmaps[0].argb, argb_of(badged));
  EXPECT_NE(badged, icon.rgba);
  // The tray's picture as a test artefact, eight times enlarged.
  GdkPixbuf* picture = gdk_pixbuf_new_from_data(badged.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width) * 4,
                                                nullptr, nullptr);
  GdkPixbuf* large = gdk_pixbuf_scale_simple(picture, static_cast<int>(icon.width) * 8,
                                             static_cast<int>(icon.height) * 8, GDK_INTERP_NEAREST);
  EXPECT_TRUE(gdk_pixbuf_save(large, artefact("tray-connected.png").c_str(), "png", nullptr, nullptr));
  g_object_unref(large);
  g_object_unref(picture);

  // The same look again: no new menu, tooltip or picture.
  const int icons = watcher_->new_icon_signals();
  const int tips = watcher_->new_tooltip_signals();
  give_look(*app_, look_args);
  spin_for(std::chrono::milliseconds(300));
  std::uint32_t again = 0;
  watcher_->menu(item, &again);
  EXPECT_EQ(again, revision);
  EXPECT_EQ(watcher_->new_icon_signals(), icons);
  EXPECT_EQ(watcher_->new_tooltip_signals(), tips);

  // A problem: the disconnect item is disabled and the badge takes the problem's colour.
  give_look(*app_, R"({"state":"problem","tip":"Vornik VPN · Problem","words":["Buka","Putus","Tutup"],
                      "profiles":[["a1b2c3d4","Home",false,true]]})");
  const std::vector<MenuEntry> problem_menu{check("Home", true), separator(), plain("Putus", false), plain("Buka"),
                                            plain("Tutup")};
  EXPECT_TRUE(spin_until([&] { return shapes(watcher_->menu(item)) == problem_menu; }));
  EXPECT_EQ(watcher_->icon_pixmaps(item).at(0).argb,
            argb_of(draw_status_badge(icon.rgba, icon.width, icon.height, tray_colour_index("problem"))));

  // A label's underscore is a literal one: the menu protocol writes that doubled, since a single
  // underscore would be dropped from the text and taken as an access key.
  give_look(*app_, R"({"state":"disconnected","tip":"t","words":["Open","Disconnect","Close"],
                      "profiles":[["a1b2c3d4","lab_2 __x_",false,true]]})");
  const std::vector<MenuEntry> underscore_menu{check("lab__2 ____x__", true), separator(), plain("Disconnect", false),
                                               plain("Open"), plain("Close")};
  EXPECT_TRUE(spin_until([&] { return shapes(watcher_->menu(item)) == underscore_menu; }));
}

// A stand-in for the service that records the request lines it is sent and answers each.
class RecordingService {
 public:
  explicit RecordingService(const std::filesystem::path& socket) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 8);
    thread_ = std::thread([this] { serve(); });
  }
  ~RecordingService() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  std::vector<std::string> lines() {
    std::lock_guard held(lock_);
    return lines_;
  }

 private:
  void serve() {
    const std::string answer = write_response(Response{Response::Ok{}}) + "\n";
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (poll(&waiting, 1, 50) != 1) continue;
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string line;
      char c = 0;
      while (read(client, &c, 1) == 1 && c != '\n') line.push_back(c);
      (void)!write(client, answer.data(), answer.size());
      close(client);
      std::lock_guard held(lock_);
      lines_.push_back(line);
    }
  }

  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> lines_;
};

TEST_F(WindowTray, MenuItemsAskTheServiceOpenTheWindowAndQuit) {
  RecordingService service(socket_path());
  open_window("about:blank");
  ASSERT_TRUE(spin_until([this] { return !watcher_->items().empty(); }));
  const std::string item = watcher_->items().front();
  give_look(*app_, look_args);
  spin_for(std::chrono::milliseconds(200));
  const auto menu = watcher_->menu(item);

  const auto recorded = [&](std::size_t count) {
    return spin_until([&] {
      std::vector<std::string> lines = service.lines();
      return std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("\"op\":\"status\"") == std::string::npos; }) >= static_cast<long>(count);
    });
  };
  watcher_->click(item, entry_id(menu, "Work"));
  ASSERT_TRUE(recorded(1));
  watcher_->click(item, entry_id(menu, "Disconnect"));
  ASSERT_TRUE(recorded(2));
  std::vector<std::string> asked;
  for (const std::string& line : service.lines())
    if (line.find("\"op\":\"status\"") == std::string::npos) asked.push_back(line);
  EXPECT_EQ(asked, (std::vector<std::string>{R"({"op":"select_profile","id":"e5f6a7b8","connect":true})",
                                              R"({"op":"disconnect"})"}));

  gtk_widget_hide(GTK_WIDGET(app_->main));
  watcher_->click(item, entry_id(menu, "Open"));
  EXPECT_TRUE(spin_until([this] { return gtk_widget_get_visible(GTK_WIDGET(app_->main)); }));
  EXPECT_FALSE(quit_asked_);
  watcher_->click(item, entry_id(menu, "Close this window"));
  EXPECT_TRUE(spin_until([this] { return quit_asked_; }));
}

TEST_F(WindowTray, AnUnknownSwitchOpensTheWindowAndItsTrayAndEachStartAnother) {
  const std::map<std::string, std::string> env = {{"ASAN_OPTIONS", "detect_leaks=0"},
                                                  {"DISPLAY", desktop_->display()},
                                                  {"DBUS_SESSION_BUS_ADDRESS", desktop_->bus_address()}};
  Child first(exe_path(), {"--Service"}, env, folders_->path());
  ASSERT_TRUE(spin_until([this] { return watcher_->items().size() == 1; }, std::chrono::seconds(60))) << first.err();
  const std::string item = watcher_->items().front();
  EXPECT_NE(item.find(std::to_string(first.pid())), std::string::npos) << item;
  EXPECT_TRUE(watcher_->tooltip_title(item).starts_with("Vornik VPN")) << watcher_->tooltip_title(item);
  const auto found = run_to_end("/usr/bin/xdotool", {"search", "--name", "^Vornik VPN$"}, {{"DISPLAY", desktop_->display()}});
  EXPECT_EQ(found.status, 0);
  EXPECT_FALSE(found.out.empty());

  // No single-instance guard: a second start is a second window process with its own tray icon.
  Child second(exe_path(), {}, env, folders_->path());
  ASSERT_TRUE(spin_until([this] { return watcher_->items().size() == 2; }, std::chrono::seconds(60))) << second.err();
  EXPECT_NE(watcher_->items()[1].find(std::to_string(second.pid())), std::string::npos) << watcher_->items()[1];
  EXPECT_EQ(first.wait(std::chrono::milliseconds(0)), std::nullopt) << "the first window process ended";
  EXPECT_EQ(second.wait(std::chrono::milliseconds(0)), std::nullopt) << "the second window process ended";
}

}  // namespace
}  // namespace vornik::testing

namespace vornik::testing {
namespace {

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// The largest window of the given title on the private display, by xdotool; none when there is
// none (GTK also makes a small, unmapped window of the same name).
std::optional<Geometry> find_window(const std::string& display, const std::string& title) {
  const auto found = run_to_end("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"},
                                {{"DISPLAY", display}});
  if (found.status != 0) return std::nullopt;
  std::optional<Geometry> largest;
  std::istringstream ids(found.out);
  std::string id;
  while (std::getline(ids, id)) {
    const auto shape = run_to_end("/usr/bin/xdotool", {"getwindowgeometry", "--shell", id}, {{"DISPLAY", display}});
    Geometry g;
    std::istringstream lines(shape.out);
    std::string line;
    while (std::getline(lines, line)) {
      const auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      const int value = std::atoi(line.c_str() + eq + 1);
      if (key == "X") g.x = value;
      if (key == "Y") g.y = value;
      if (key == "WIDTH") g.width = value;
      if (key == "HEIGHT") g.height = value;
    }
    if (!largest || g.width * g.height > largest->width * largest->height) largest = g;
  }
  return largest;
}

TEST_F(WindowTray, ATrayThatCannotBeMadeFailsTheStartWithAMessageBox) {
  Child window(exe_path(), {},
               {{"ASAN_OPTIONS", "detect_leaks=0"}, {"DISPLAY", desktop_->display()}, {"NO_AT_BRIDGE", "1"},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folders_->path() / "no-bus").string()}},
               folders_->path());
  std::optional<Geometry> box;
  ASSERT_TRUE(eventually([&] { return (box = find_window(desktop_->display(), "Vornik VPN")).has_value(); },
                         std::chrono::seconds(60)))
      << window.err();
  spin_for(std::chrono::milliseconds(500));
  // The message box, as a person sees it.
  run_to_end("/usr/bin/import", {"-window", "root", artefact("start-failure.png").string()},
             {{"DISPLAY", desktop_->display()}});
  // It shows the theme's error icon, a red sign, beside its text (GTK draws no image of its own for
  // the message type).
  GdkPixbuf* shot = gdk_pixbuf_new_from_file(artefact("start-failure.png").c_str(), nullptr);
  ASSERT_NE(shot, nullptr);
  int red = 0;
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const guint8* pixels = gdk_pixbuf_read_pixels(shot);
  for (int y = std::max(box->y, 0); y < std::min(box->y + box->height, gdk_pixbuf_get_height(shot)); ++y) {
    for (int x = std::max(box->x, 0); x < std::min(box->x + box->width, gdk_pixbuf_get_width(shot)); ++x) {
      const guint8* p = pixels + y * stride + x * channels;
      if (p[0] > 150 && p[1] < 60 && p[2] < 60) ++red;
    }
  }
  g_object_unref(shot);
  EXPECT_GT(red, 200) << "no error icon in the box";
  EXPECT_EQ(window.wait(std::chrono::milliseconds(0)), std::nullopt) << "the process waits for the box to be closed";
  // Its one button, OK, at the bottom closes it, and the process ends with 0.
  run_to_end("/usr/bin/xdotool",
             {"mousemove", std::to_string(box->x + box->width / 2), std::to_string(box->y + box->height - 12), "click", "1"},
             {{"DISPLAY", desktop_->display()}});
  EXPECT_EQ(window.wait(std::chrono::seconds(20)), 0) << window.err();
  EXPECT_EQ(window.err().find("The window could not start"), std::string::npos) << "said in the box, not on stderr";
}

}  // namespace
}  // namespace vornik::testing

namespace vornik::testing {
namespace {

// Closing the window hides it only while a tray host shows the icon, whose "Open" brings it back;
// otherwise closing ends the window process as "Close this window" does. The window follows the
// host coming and going: the watcher on the bus or not, and what it says of its hosts.
TEST_F(WindowTray, ClosingHidesTheWindowOnlyWhileATrayHostShowsTheIcon) {
  watcher_.reset();  // no watcher on the bus at all
  open_window("about:blank");
  // Whether closing the window asked the process to end; the window is hidden either way.
  const auto close_window = [this] {
    quit_asked_ = false;
    gtk_widget_show(GTK_WIDGET(app_->main));
    gtk_window_close(app_->main);
    // The close is handled in one step: hidden, and the process asked to end or not.
    EXPECT_TRUE(spin_until([this] { return !gtk_widget_get_visible(GTK_WIDGET(app_->main)); }));
    return quit_asked_;
  };
  const auto host_known = [this](bool registered) {
    return spin_until([this, registered] { return app_->tray->host_registered() == registered; });
  };
  EXPECT_TRUE(close_window()) << "no watcher";

  // A watcher with no host registered.
  watcher_ = std::make_unique<TrayWatcher>(desktop_->bus_address(), false);
  ASSERT_TRUE(watcher_->owns_name());
  ASSERT_TRUE(spin_until([this] { return watcher_->host_reads() > 0; }));
  (void)watcher_->tooltip_title(watcher_->items().at(0));  // a round trip behind the watcher's answer
  EXPECT_TRUE(close_window()) << "a watcher without a host";

  // A host registers and unregisters, told by the watcher's signals or by its property.
  for (const auto news : {TrayWatcher::HostNews::watcher_signals, TrayWatcher::HostNews::property_change}) {
    SCOPED_TRACE(news == TrayWatcher::HostNews::watcher_signals ? "signals" : "property");
    watcher_->set_host_registered(true, news);
    ASSERT_TRUE(host_known(true));
    EXPECT_FALSE(close_window());
    watcher_->set_host_registered(false, news);
    ASSERT_TRUE(host_known(false));
    EXPECT_TRUE(close_window());
  }

  // A watcher with a host comes onto the bus, then leaves it.
  watcher_.reset();
  watcher_ = std::make_unique<TrayWatcher>(desktop_->bus_address(), true);
  ASSERT_TRUE(watcher_->owns_name());
  ASSERT_TRUE(host_known(true));
  EXPECT_FALSE(close_window());
  watcher_.reset();
  ASSERT_TRUE(host_known(false));
  EXPECT_TRUE(close_window());
}

// A window hidden while a host showed the icon is shown again when the host goes, whether the
// watcher says so or leaves the bus: without the icon nothing else could bring it back. A window
// that is shown stays as it is.
TEST_F(WindowTray, AHiddenWindowComesBackWhenTheTrayHostGoes) {
  open_window("about:blank");
  const auto visible = [this] { return gtk_widget_get_visible(GTK_WIDGET(app_->main)) == TRUE; };
  const auto host_known = [this](bool registered) {
    return spin_until([this, registered] { return app_->tray->host_registered() == registered; });
  };
  ASSERT_TRUE(host_known(true));

  // The host unregisters while the window is hidden.
  gtk_window_close(app_->main);
  ASSERT_TRUE(spin_until([&] { return !visible(); }));
  EXPECT_FALSE(quit_asked_);
  watcher_->set_host_registered(false, TrayWatcher::HostNews::watcher_signals);
  EXPECT_TRUE(spin_until(visible));
  EXPECT_FALSE(quit_asked_);

  // The watcher with its host leaves the bus while the window is hidden.
  watcher_->set_host_registered(true, TrayWatcher::HostNews::watcher_signals);
  ASSERT_TRUE(host_known(true));
  gtk_window_close(app_->main);
  ASSERT_TRUE(spin_until([&] { return !visible(); }));
  watcher_.reset();
  EXPECT_TRUE(spin_until(visible));
  EXPECT_FALSE(quit_asked_);

  // A host that goes while the window is shown changes nothing there.
  watcher_ = std::make_unique<TrayWatcher>(desktop_->bus_address(), true);
  ASSERT_TRUE(host_known(true));
  watcher_.reset();
  ASSERT_TRUE(host_known(false));
  EXPECT_TRUE(visible());
  EXPECT_FALSE(quit_asked_);
}

}  // namespace
}  // namespace vornik::testing
