/*
 * Puts a StatusNotifierItem on the session bus and keeps track of whether a tray host can show it.
 * create registers the item object, whose properties the Impl answers from its id, tooltip and
 * picture. It also starts a libdbusmenu server for the menu, owns a bus name of its own and only
 * then watches for the watcher. Every bus callback gets the Impl's address, which stays fixed
 * because the Impl lives on the heap behind the TrayIcon. The watcher's arrival, its signals and
 * its property changes feed learn_host and read_host_registered, which share the host_news counter
 * so that a late answer cannot undo a newer fact, and take_host reports only real changes to the
 * window.
 */
#include "window/tray_icon.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <fmt/format.h>

namespace vornik {

namespace {

// Object paths of the item and of its menu; the Menu property hands menu_path to the host, and
// create makes the menu server at that same path.
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
// The watcher's well-known name, also used as its interface name in the calls and signal matches
// below.
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
// Key under which each non-separator menu item carries its id string as object data; on_activated
// reads it back.
constexpr const char* item_id_key = "vornik-item-id";

// A menu item's text as the menu protocol carries it: there a single underscore marks the access
// key and is not shown, so every underscore of the text (a profile's label may hold one) is doubled.
std::string menu_label(std::string_view text) {
  std::string label;
  label.reserve(text.size());
  // Example: "my_vpn" becomes "my__vpn"; text without underscores comes back unchanged.
  for (char c : text) {
    if (c == '_') label.push_back('_');
    label.push_back(c);
  }
  return label;
}

// Introspection data for the item; create registers the first interface of this node, and
// property() answers each property listed here.
constexpr const char* item_interface_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Takes ownership of the error: the message is copied before the error is freed, and a null error
// gives "unknown failure".
std::string error_text(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown failure";
  if (error != nullptr) g_error_free(error);
  return text;
}

// The picture as the protocol carries it: ARGB32 in network byte order, one size.
GVariant* pixmap_variant(const IconPixels* picture) {
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  // A null or empty picture gives an empty array; the ToolTip property passes nullptr this way to
  // carry no picture.
  if (picture != nullptr && !picture->rgba.empty()) {
    std::vector<std::uint8_t> argb(picture->rgba.size());
    // Each 4-byte pixel moves its alpha to the front: R,G,B,A = 10,20,30,255 becomes 255,10,20,30.
    // Bytes after the last whole pixel stay zero.
    for (std::size_t i = 0; i + 3 < picture->rgba.size(); i += 4) {
      argb[i] = picture->rgba[i + 3];
      argb[i + 1] = picture->rgba[i];
      argb[i + 2] = picture->rgba[i + 1];
      argb[i + 3] = picture->rgba[i + 2];
    }
    // GLib copies the array into the variant, so the local buffer may go when the function
    // returns.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&pixmaps, "(ii@ay)", static_cast<gint32>(picture->width),
                          static_cast<gint32>(picture->height), bytes);
  }
  return g_variant_builder_end(&pixmaps);
}

}  // namespace

struct TrayIcon::Impl {
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint object_id = 0;
  guint name_id = 0;
  guint watch_id = 0;
  guint host_signals_id = 0;
  guint host_property_id = 0;
  // Cancels the watcher calls still in flight when the icon goes.
  GCancellable* calls = g_cancellable_new();
  // Starts false and is changed only by take_host, so the window hears nothing until a watcher
  // reports a host.
  bool host_registered = false;
  // Counts what was learnt of the host, so that a property read answered after a later change
  // does not overwrite it.
  std::uint64_t host_news = 0;
  DbusmenuServer* menu_server = nullptr;
  std::string id;
  std::string bus_name;
  std::string tooltip;
  // A copy of the caller's picture; IconPixmap is converted from it afresh on each read.
  IconPixels picture;
  ItemHandler on_item;
  // May be empty; take_host then only records the state.
  HostHandler on_host_change;

  // Cancels first, so a property read still in flight sees its cancellable cancelled and leaves
  // this Impl alone; each bus hook is then removed before the connection is released. Fields still
  // zero or null after a failed create are skipped, which is what lets create return early without
  // clean-up of its own.
  ~Impl() {
    g_cancellable_cancel(calls);
    g_object_unref(calls);
    if (host_signals_id != 0) g_dbus_connection_signal_unsubscribe(bus, host_signals_id);
    if (host_property_id != 0) g_dbus_connection_signal_unsubscribe(bus, host_property_id);
    if (watch_id != 0) g_bus_unwatch_name(watch_id);
    if (name_id != 0) g_bus_unown_name(name_id);
    if (object_id != 0) g_dbus_connection_unregister_object(bus, object_id);
    if (menu_server != nullptr) g_object_unref(menu_server);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (bus != nullptr) g_object_unref(bus);
  }

  void emit(const char* signal) {
    // A null destination broadcasts the signal; these change signals carry no arguments.
    g_dbus_connection_emit_signal(bus, nullptr, item_path, "org.kde.StatusNotifierItem", signal, nullptr, nullptr);
  }

  // The icon names are empty so the host draws IconPixmap; Title and the tooltip both use the
  // tooltip text; nullptr marks a name the interface does not have.
  GVariant* property(const char* name) {
    const std::string_view n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(id.c_str());
    if (n == "Title") return g_variant_new_string(tooltip.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName") return g_variant_new_string("");
    if (n == "IconPixmap") return pixmap_variant(&picture);
    if (n == "ToolTip") {
      // ToolTip is icon name, pixmaps, title and description: only the title is filled, with an
      // empty pixmap array.
      return g_variant_new("(s@a(iiay)ss)", "", pixmap_variant(nullptr), tooltip.c_str(), "");
    }
    if (n == "ItemIsMenu") return g_variant_new_boolean(TRUE);
    if (n == "Menu") return g_variant_new_object_path(menu_path);
    return nullptr;
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer) {
    // Clicks on the icon itself do nothing of their own: the menu is the item (ItemIsMenu).
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError** error, gpointer self) {
    GVariant* value = static_cast<Impl*>(self)->property(name);
    // GDBus sends this error to the caller whenever the value is null.
    if (value == nullptr) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value;
  }

  // A watcher came onto the bus (or was there): register the item with it, and ask it whether a
  // tray host is registered.
  static void on_watcher(GDBusConnection* connection, const gchar*, const gchar*, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    // The register call has no reply handler, so its outcome is not looked at; the host state
    // comes only from the read that follows.
    g_dbus_connection_call(connection, watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", impl->bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           nullptr, nullptr, nullptr);
    impl->read_host_registered();
  }

  // The watcher left the bus: no tray shows the icon now.
  static void on_watcher_gone(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<Impl*>(self)->learn_host(false);
  }

  void learn_host(bool registered) {
    // Each fact learnt directly bumps host_news, so a property read begun before it no longer
    // counts.
    ++host_news;
    take_host(registered);
  }

  // Takes on what is now known of the host, and tells the window when that changed.
  void take_host(bool registered) {
    // Only transitions reach the window: a second false after the watcher leaves is dropped, and
    // since the state starts false, a first answer of false reports nothing.
    if (host_registered == registered) return;
    host_registered = registered;
    if (on_host_change) on_host_change(registered);
  }

  // Reads the watcher's IsStatusNotifierHostRegistered; the answer counts only when nothing newer
  // was learnt meanwhile. No answer (a watcher without the property) counts as no host.
  void read_host_registered() {
    // Carried through the asynchronous call and freed by the callback's unique_ptr, whether the
    // call succeeds, fails or is cancelled.
    struct Read {
      Impl* impl;
      std::uint64_t news;
      GCancellable* calls;  // a reference of its own: cancelled when the icon has gone
    };
    // Example: a read goes out with news 5, then a HostRegistered signal makes it 6; when the read
    // answers, 6 differs from 5, so its answer is dropped and the signal's true stands.
    const std::uint64_t news = ++host_news;
    g_dbus_connection_call(
        bus, watcher_name, watcher_path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", watcher_name, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, calls,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Read> read(static_cast<Read*>(data));
          // The callback runs even after cancellation; only this reference to the cancellable is
          // read, because the Impl may already be destroyed.
          const bool icon_gone = g_cancellable_is_cancelled(read->calls);
          g_object_unref(read->calls);
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          // Any error, cancellation included, leaves reply null, which counts as no host below.
          if (error != nullptr) g_error_free(error);
          if (icon_gone) {
            if (reply != nullptr) g_variant_unref(reply);
            return;
          }
          bool registered = false;
          if (reply != nullptr) {
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            // A value that is not a boolean counts as no host as well.
            registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
            g_variant_unref(value);
            g_variant_unref(reply);
          }
          if (read->impl->host_news == read->news) read->impl->take_host(registered);
        },
        new Read{this, news, G_CANCELLABLE(g_object_ref(calls))});
  }

  // The watcher's StatusNotifierHostRegistered and StatusNotifierHostUnregistered. After the
  // latter another host may still be registered, so the watcher is asked.
  static void on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                             GVariant*, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    if (g_strcmp0(signal, "StatusNotifierHostRegistered") == 0) impl->learn_host(true);
    if (g_strcmp0(signal, "StatusNotifierHostUnregistered") == 0) impl->read_host_registered();
  }

  // A change of the watcher's properties that names IsStatusNotifierHostRegistered.
  static void on_host_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* parameters, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    GVariant* changed = nullptr;
    const gchar** invalidated = nullptr;
    // The interface name is skipped by passing null; the invalidated strings are borrowed from
    // parameters, so only the array itself is freed below.
    g_variant_get(parameters, "(&s@a{sv}^a&s)", nullptr, &changed, &invalidated);
    gboolean registered = FALSE;
    // A new value in the changed dictionary is taken as it stands; a property that is only
    // invalidated needs a fresh read.
    if (g_variant_lookup(changed, "IsStatusNotifierHostRegistered", "b", &registered)) {
      impl->learn_host(registered);
    } else if (invalidated != nullptr && g_strv_contains(invalidated, "IsStatusNotifierHostRegistered")) {
      impl->read_host_registered();
    }
    g_free(invalidated);
    g_variant_unref(changed);
  }

  static void on_activated(DbusmenuMenuitem* item, guint, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    // Separators have no id and no handler; the id string lives as long as the item, so the view
    // given to on_item is valid for the call.
    const auto* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), item_id_key));
    if (item_id != nullptr && impl->on_item) impl->on_item(item_id);
  }

  // Builds a fresh root for each menu; the caller gives it to the menu server and then drops its
  // own reference.
  DbusmenuMenuitem* build_menu(const std::vector<TrayMenuItem>& items) {
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    for (const TrayMenuItem& entry : items) {
      DbusmenuMenuitem* item = dbusmenu_menuitem_new();
      if (entry.kind == TrayMenuItem::Kind::separator) {
        // A separator gets no label, enabled flag, id or activation handler.
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
      } else {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(entry.label).c_str());
        dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
        if (entry.kind == TrayMenuItem::Kind::check) {
          dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
          dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                             entry.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                           : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
        }
        g_object_set_data_full(G_OBJECT(item), item_id_key, g_strdup(entry.id.c_str()), g_free);
        // The Impl's address is the user data of each item's activation handler.
        g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_activated), this);
      }
      dbusmenu_menuitem_child_append(root, item);
      // The root keeps its own reference to the child, so this one is dropped.
      g_object_unref(item);
    }
    return root;
  }
};

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TrayIcon::~TrayIcon() = default;

const std::string& TrayIcon::bus_name() const { return impl_->bus_name; }

// The last state take_host recorded; false until a watcher has answered.
bool TrayIcon::host_registered() const { return impl_->host_registered; }

void TrayIcon::on_host_change(HostHandler handler) { impl_->on_host_change = std::move(handler); }

std::expected<std::unique_ptr<TrayIcon>, std::string> TrayIcon::create(std::string_view id, std::string_view tooltip,
                                                                       const IconPixels* picture,
                                                                       const std::vector<TrayMenuItem>& menu,
                                                                       ItemHandler on_item) {
  // Filled before any bus call, so the property and menu callbacks find the id, tooltip, picture
  // and handler already set.
  auto impl = std::make_unique<Impl>();
  impl->id = std::string(id);
  impl->tooltip = std::string(tooltip);
  if (picture != nullptr) impl->picture = *picture;
  impl->on_item = std::move(on_item);

  GError* error = nullptr;
  impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // Each early return destroys impl, and ~Impl releases whatever was made so far.
  if (impl->bus == nullptr) return std::unexpected("the tray icon needs the session bus: " + error_text(error));
  impl->node = g_dbus_node_info_new_for_xml(item_interface_xml, &error);
  if (impl->node == nullptr) return std::unexpected("the tray icon: " + error_text(error));

  // Static because GDBus uses the vtable for as long as the object stays registered; only method
  // calls and property reads are handled, and there are no property writes.
  static const GDBusInterfaceVTable vtable = {Impl::on_method, Impl::on_get_property, nullptr, {}};
  // impl.get() stays valid after impl moves into the TrayIcon, since only the owning pointer
  // moves.
  impl->object_id = g_dbus_connection_register_object(impl->bus, item_path, impl->node->interfaces[0], &vtable,
                                                      impl.get(), nullptr, &error);
  if (impl->object_id == 0) return std::unexpected("the tray icon: " + error_text(error));

  impl->menu_server = dbusmenu_server_new(menu_path);
  if (impl->menu_server == nullptr) return std::unexpected(std::string("the tray icon: no menu server"));
  DbusmenuMenuitem* root = impl->build_menu(menu);
  dbusmenu_server_set_root(impl->menu_server, root);
  g_object_unref(root);

  // Every icon has its own item name (its process and its own address), so that two windows give
  // two icons.
  impl->bus_name =
      fmt::format("org.kde.StatusNotifierItem-{}-{:x}", getpid(), reinterpret_cast<std::uintptr_t>(impl.get()));
  // With pid 4242 and the Impl at address 0x55a0c0, the name is
  // "org.kde.StatusNotifierItem-4242-55a0c0"; no acquired or lost handlers are given.
  impl->name_id = g_bus_own_name_on_connection(impl->bus, impl->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                               nullptr, nullptr, nullptr, nullptr);
  // Matches every signal of the watcher's interface from that name and path; on_host_signal picks
  // out the two it needs.
  impl->host_signals_id = g_dbus_connection_signal_subscribe(impl->bus, watcher_name, watcher_name, nullptr,
                                                             watcher_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                             Impl::on_host_signal, impl.get(), nullptr);
  // The last match argument filters on arg0, the interface whose properties changed, so only the
  // watcher's own interface reaches on_host_property.
  impl->host_property_id = g_dbus_connection_signal_subscribe(
      impl->bus, watcher_name, "org.freedesktop.DBus.Properties", "PropertiesChanged", watcher_path, watcher_name,
      G_DBUS_SIGNAL_FLAGS_NONE, Impl::on_host_property, impl.get(), nullptr);
  // Watching comes last, once the item, its menu and its name exist: on_watcher runs when a
  // watcher is or comes on the bus, and on_watcher_gone when none is or it leaves.
  impl->watch_id = g_bus_watch_name_on_connection(impl->bus, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  Impl::on_watcher, Impl::on_watcher_gone, impl.get(), nullptr);
  return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(impl)));
}

std::expected<void, std::string> TrayIcon::set_menu(const std::vector<TrayMenuItem>& menu) {
  // Rebuilds the whole menu from the items and sets it as the new root, as create does.
  DbusmenuMenuitem* root = impl_->build_menu(menu);
  dbusmenu_server_set_root(impl_->menu_server, root);
  g_object_unref(root);
  return {};
}

std::expected<void, std::string> TrayIcon::set_tooltip(std::string_view tooltip) {
  // Both Title and ToolTip read this text, so both change signals are sent.
  impl_->tooltip = std::string(tooltip);
  impl_->emit("NewToolTip");
  impl_->emit("NewTitle");
  return {};
}

std::expected<void, std::string> TrayIcon::set_picture(const IconPixels& picture) {
  // The picture is copied; after NewIcon, hosts read IconPixmap again, which converts this copy.
  impl_->picture = picture;
  impl_->emit("NewIcon");
  return {};
}

}  // namespace vornik
