#pragma once

// The notification-area icon: a StatusNotifierItem on the session bus (the desktops' indicator
// protocol) with its menu carried by libdbusmenu. The icon registers with the desktop's
// StatusNotifierWatcher whenever one is on the bus, and follows whether a tray host (the panel
// that shows such icons) is registered there.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "window/tray_look.h"

namespace vornik {

// RGBA pixels (4 bytes a pixel, rows from the top) with their size.
struct IconPixels {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class TrayIcon {
 public:
  // Called on the main loop with the id of the chosen menu item.
  using ItemHandler = std::function<void(std::string_view item_id)>;
  // Called on the main loop when a tray host comes (true) or goes (false).
  using HostHandler = std::function<void(bool registered)>;

  // Makes the icon `id` with its tooltip, picture (none when empty) and menu, and puts it on the
  // session bus. Fails when the session bus or the item's object cannot be had.
  static std::expected<std::unique_ptr<TrayIcon>, std::string> create(std::string_view id, std::string_view tooltip,
                                                                      const IconPixels* picture,
                                                                      const std::vector<TrayMenuItem>& menu,
                                                                      ItemHandler on_item);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  std::expected<void, std::string> set_menu(const std::vector<TrayMenuItem>& menu);
  std::expected<void, std::string> set_tooltip(std::string_view tooltip);
  std::expected<void, std::string> set_picture(const IconPixels& picture);

  // The item's bus name, as registered with the watcher.
  const std::string& bus_name() const;

  // Whether the icon can be seen: a watcher is on the bus and says a tray host is registered with
  // it. False until the watcher has answered, and whenever it leaves the bus.
  bool host_registered() const;
  void on_host_change(HostHandler handler);

  struct Impl;

 private:
  explicit TrayIcon(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vornik
