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
#include <thread>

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

TEST_F(WindowTray, TheTrayFollowsSetTrayAndAnIdenticalLookChangesNothing) {
  open_window();
  ASSERT_TRUE(spin_until([this] { return !watcher_->items().empty(); })) << "the tray never registered";
  const std::string item = watcher_->items().front();
  quiet_page();

  // The page's look without a service: the product name and the state, Open and Close this
  // window, and the disconnected badge.
  EXPECT_EQ(watcher_->tooltip_title(item), "Vornik VPN \u00B7 Disconnected");
  EXPECT_EQ(shapes(watcher_->menu(item)), (std::vector<MenuEntry>{plain("Open"), plain("Close this window")}));
  ASSERT_TRUE(app_->context.icon.has_value());
  const IconPixels& icon = *app_->context.icon;
  auto pixmaps = watcher_->icon_pixmaps(item);
  ASSERT_EQ(pixmaps.size(), 1u);
  EXPECT_EQ(pixmaps[0].width, static_cast<int>(icon.width));
  EXPECT_EQ(pixmaps[0].argb,
            argb_of(draw_status_badge(icon.rgba, icon.width, icon.height, tray_colour_index("disconnected"))));

  ASSERT_EQ(invoke("set_tray", look_args), R"({"answer":null})");
  spin_for(std::chrono::milliseconds(200));
  EXPECT_EQ(watcher_->tooltip_title(item), "Vornik VPN · Connected · Home");
  std::uint32_t revision = 0;
  EXPECT_EQ(shapes(watcher_->menu(item, &revision)),
            (std::vector<MenuEntry>{check("\u25CF Home", true), check("Work", false), separator(), plain("Disconnect"),
                                    plain("Open"), plain("Close this window")}));
  pixmaps = watcher_->icon_pixmaps(item);
  ASSERT_EQ(pixmaps.size(), 1u);
  const auto badged = draw_status_badge(icon.rgba, icon.width, icon.height, tray_colour_index("connected"));
  EXPECT_EQ(pixmaps[0].argb, argb_of(badged));
  EXPECT_NE(badged, icon.rgba);

  // The same look again: no new menu, tooltip or picture.
  const int icons = watcher_->new_icon_signals();
  const int tips = watcher_->new_tooltip_signals();
  ASSERT_EQ(invoke("set_tray", look_args), R"({"answer":null})");
  spin_for(std::chrono::milliseconds(300));
  std::uint32_t again = 0;
  watcher_->menu(item, &again);
  EXPECT_EQ(again, revision);
  EXPECT_EQ(watcher_->new_icon_signals(), icons);
  EXPECT_EQ(watcher_->new_tooltip_signals(), tips);

  // A problem: the disconnect item is disabled and the badge takes the problem's colour.
  ASSERT_EQ(invoke("set_tray", R"({"state":"problem","tip":"Vornik VPN · Problem","words":["Buka","Putus","Tutup"],
                                   "profiles":[["a1b2c3d4","Home",false,true]]})"),
            R"({"answer":null})");
  spin_for(std::chrono::milliseconds(200));
  EXPECT_EQ(shapes(watcher_->menu(item)), (std::vector<MenuEntry>{check("Home", true), separator(),
                                                                  plain("Putus", false), plain("Buka"), plain("Tutup")}));
  EXPECT_EQ(watcher_->icon_pixmaps(item).at(0).argb,
            argb_of(draw_status_badge(icon.rgba, icon.width, icon.height, tray_colour_index("problem"))));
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
  open_window();
  ASSERT_TRUE(spin_until([this] { return !watcher_->items().empty(); }));
  const std::string item = watcher_->items().front();
  quiet_page();
  ASSERT_EQ(invoke("set_tray", look_args), R"({"answer":null})");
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

TEST_F(WindowTray, AnUnknownSwitchOpensTheWindowAndItsTray) {
  Child window(exe_path(), {"--Service"},
               {{"ASAN_OPTIONS", "detect_leaks=0"}, {"DISPLAY", desktop_->display()},
                {"DBUS_SESSION_BUS_ADDRESS", desktop_->bus_address()}},
               folders_->path());
  ASSERT_TRUE(spin_until([this] { return !watcher_->items().empty(); }, std::chrono::seconds(60)))
      << window.err();
  const std::string item = watcher_->items().front();
  EXPECT_NE(item.find(std::to_string(window.pid())), std::string::npos) << item;
  EXPECT_EQ(watcher_->tooltip_title(item), "Vornik VPN");
  const auto found = run_to_end("/usr/bin/xdotool", {"search", "--name", "^Vornik VPN$"}, {{"DISPLAY", desktop_->display()}});
  EXPECT_EQ(found.status, 0);
  EXPECT_FALSE(found.out.empty());
  EXPECT_EQ(window.wait(std::chrono::milliseconds(0)), std::nullopt) << "the window process ended";
}

}  // namespace
}  // namespace vornik::testing
