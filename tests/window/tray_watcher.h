#pragma once

// The desktop's side of the tray for the tests: a StatusNotifierWatcher on a bus connection of its
// own, which records the items that register, and a reader of an item's tooltip, picture and menu
// over D-Bus, as a desktop's tray host reads them.

#include <gio/gio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vornik::testing {

struct MenuEntry {
  int id = 0;  // the item's number in the D-Bus menu
  std::string type;  // "separator" or empty
  std::string label;
  bool enabled = true;
  std::string toggle_type;  // "checkmark" or empty
  int toggle_state = 0;
  friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

struct Pixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;  // network byte order, as the protocol carries it
};

class TrayWatcher {
 public:
  // How the watcher tells the items that a tray host came or went: its own signals
  // (StatusNotifierHostRegistered, StatusNotifierHostUnregistered), or a change of its
  // IsStatusNotifierHostRegistered property (PropertiesChanged).
  enum class HostNews { watcher_signals, property_change };

  // `host_registered`: what the watcher's IsStatusNotifierHostRegistered says at first.
  explicit TrayWatcher(const std::string& bus_address, bool host_registered = true);
  ~TrayWatcher();
  TrayWatcher(const TrayWatcher&) = delete;
  TrayWatcher& operator=(const TrayWatcher&) = delete;

  bool owns_name() const { return owns_name_; }
  // The bus names of the items that registered, in order.
  const std::vector<std::string>& items() const { return items_; }
  // How often an item sent each of these signals.
  int new_icon_signals() const { return new_icon_; }
  int new_tooltip_signals() const { return new_tooltip_; }
  // How often an item read IsStatusNotifierHostRegistered.
  int host_reads() const { return host_reads_; }

  // The item's properties, read over the bus.
  std::string tooltip_title(const std::string& item);
  std::vector<Pixmap> icon_pixmaps(const std::string& item);
  std::string menu_path(const std::string& item);
  // The menu's top-level entries, and the layout's revision.
  std::vector<MenuEntry> menu(const std::string& item, std::uint32_t* revision = nullptr);
  // Chooses a menu entry as a tray host does when it is clicked.
  void click(const std::string& item, int entry_id);

  // A tray host registers with the watcher, or the last one leaves it; the items hear of it as
  // `news` says.
  void set_host_registered(bool registered, HostNews news);

 private:
  GVariant* property(const std::string& item, const char* name);
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                          gpointer self);
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
                        gpointer self);

  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint object_ = 0;
  guint subscription_ = 0;
  bool owns_name_ = false;
  bool host_registered_ = true;
  int host_reads_ = 0;
  std::vector<std::string> items_;
  int new_icon_ = 0;
  int new_tooltip_ = 0;
};

}  // namespace vornik::testing
