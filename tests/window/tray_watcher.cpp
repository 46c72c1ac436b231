#include "tray_watcher.h"

#include <glib.h>

namespace vornik::testing {

namespace {

// Only the first interface of this node is exported (interfaces[0] below);
// RegisterStatusNotifierHost is accepted but nothing is recorded for it.
constexpr const char* watcher_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)xml";

// A call whose reply is awaited while the main loop keeps running: the item lives in this same
// process and answers from the main loop.
GVariant* call(GDBusConnection* bus, const std::string& name, const std::string& path, const char* interface,
               const char* method, GVariant* parameters, const GVariantType* reply_type) {
  // The callback writes into this stack value through a pointer, which stays valid because call()
  // does not return until done is set.
  struct Pending {
    GVariant* reply = nullptr;
    bool done = false;
  } pending;
  g_dbus_connection_call(
      bus, name.c_str(), path.c_str(), interface, method, parameters, reply_type, G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        // The error is discarded, so a failed call or one past the 5000 ms timeout leaves reply
        // null.
        p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        p->done = true;
      },
      &pending);
  while (!pending.done) g_main_context_iteration(nullptr, TRUE);
  // The caller owns the reply and must unref it; it may be null.
  return pending.reply;
}

std::string string_of(GVariant* dict, const char* key) {
  const char* text = nullptr;
  // "&s" borrows the text inside dict, and it is copied into the returned string before dict can
  // go away; a missing key or a value of another type gives "".
  return g_variant_lookup(dict, key, "&s", &text) ? text : "";
}

}  // namespace

TrayWatcher::TrayWatcher(const std::string& bus_address, bool host_registered)
    : host_registered_(host_registered) {
  // The message-bus flag makes GDBus say Hello to the bus, which RequestName and a unique name
  // need; on failure bus_ stays null and the constructor stops here.
  bus_ = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (bus_ == nullptr) return;
  node_ = g_dbus_node_info_new_for_xml(watcher_xml, nullptr);
  // Static, so it outlives every registration; `this` goes in as user data, and with no
  // set_property handler, property writes are not served.
  static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
  object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
  // Null sender, path and member match every signal on the item interface from anyone; on_signal
  // picks the members by name.
  subscription_ = g_dbus_connection_signal_subscribe(bus_, nullptr, "org.kde.StatusNotifierItem", nullptr, nullptr,
                                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
  // Flag 4 asks the bus not to queue the request, and a result of 1 means this connection became
  // the primary owner; any other result or a failed call leaves owns_name_ false.
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply != nullptr) {
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    owns_name_ = result == 1;
    g_variant_unref(reply);
  }
}

// The handlers carry `this`, so the subscription and the object are removed before the connection
// is closed and released.
TrayWatcher::~TrayWatcher() {
  if (bus_ == nullptr) return;
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  if (object_ != 0) g_dbus_connection_unregister_object(bus_, object_);
  if (node_ != nullptr) g_dbus_node_info_unref(node_);
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
}

// Every method gets an empty reply. A service registered twice appears twice in items_, and the
// string is copied before parameters is released.
void TrayWatcher::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const char* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    static_cast<TrayWatcher*>(self)->items_.emplace_back(service);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// RegisteredStatusNotifierItems always reads as an empty list, whatever items_ holds; host_reads_
// counts how often the host flag was polled.
GVariant* TrayWatcher::on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                              gpointer self) {
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) {
    auto* watcher = static_cast<TrayWatcher*>(self);
    ++watcher->host_reads_;
    return g_variant_new_boolean(watcher->host_registered_);
  }
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return g_variant_new_strv(nullptr, 0);
}

// Counts come from any sender, since the subscription does not filter by item.
void TrayWatcher::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
                            gpointer self) {
  auto* watcher = static_cast<TrayWatcher*>(self);
  if (g_strcmp0(signal, "NewIcon") == 0) ++watcher->new_icon_;
  if (g_strcmp0(signal, "NewToolTip") == 0) ++watcher->new_tooltip_;
}

// Unwraps the "(v)" reply of Properties.Get; the caller owns the returned value, or gets null when
// the item gave no answer.
GVariant* TrayWatcher::property(const std::string& item, const char* name) {
  GVariant* reply = call(bus_, item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"));
  if (reply == nullptr) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

std::string TrayWatcher::tooltip_title(const std::string& item) {
  GVariant* tip = property(item, "ToolTip");
  if (tip == nullptr) return "<none>";
  const char* title = nullptr;
  g_variant_get_child(tip, 2, "&s", &title);
  std::string text = title;
  g_variant_unref(tip);
  return text;
}

std::vector<Pixmap> TrayWatcher::icon_pixmaps(const std::string& item) {
  std::vector<Pixmap> pixmaps;
  GVariant* value = property(item, "IconPixmap");
  if (value == nullptr) return pixmaps;
  GVariantIter iter;
  g_variant_iter_init(&iter, value);
  gint32 width = 0, height = 0;
  GVariant* bytes = nullptr;
  // "@ay" hands over a reference per entry, unref'd once its bytes are copied; e.g. a 16x16 ARGB
  // icon gives 1024 bytes.
  while (g_variant_iter_next(&iter, "(ii@ay)", &width, &height, &bytes)) {
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
    pixmaps.push_back({width, height, std::vector<std::uint8_t>(data, data + size)});
    g_variant_unref(bytes);
  }
  g_variant_unref(value);
  return pixmaps;
}

std::string TrayWatcher::menu_path(const std::string& item) {
  GVariant* value = property(item, "Menu");
  if (value == nullptr) return {};
  std::string path = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  return path;
}

// Asks for the whole layout from the root (id 0, depth -1) with an empty list of property names,
// but reads only the root's direct children; nested submenus are not flattened.
std::vector<MenuEntry> TrayWatcher::menu(const std::string& item, std::uint32_t* revision) {
  std::vector<MenuEntry> entries;
  const std::string path = menu_path(item);
  if (path.empty()) return entries;
  const gchar* no_properties[] = {nullptr};
  GVariant* reply = call(bus_, item, path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii^as)", 0, -1, no_properties), nullptr);
  if (reply == nullptr) return entries;
  guint32 rev = 0;
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &rev, &root);
  if (revision != nullptr) *revision = rev;
  // Child 2 of the root (id, properties, children) is an array of variants, each boxing one child
  // layout.
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuEntry entry;
    GVariant* props = nullptr;
    // A null out-pointer skips the grandchildren. "enabled" and "toggle-state" are overwritten
    // only when present, so absent ones keep MenuEntry's own defaults.
    g_variant_get(child, "(i@a{sv}av)", &entry.id, &props, nullptr);
    entry.type = string_of(props, "type");
    entry.label = string_of(props, "label");
    gboolean enabled = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &enabled)) entry.enabled = enabled;
    entry.toggle_type = string_of(props, "toggle-type");
    gint32 state = 0;
    if (g_variant_lookup(props, "toggle-state", "i", &state)) entry.toggle_state = state;
    entries.push_back(entry);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return entries;
}

void TrayWatcher::click(const std::string& item, int entry_id) {
  const std::string path = menu_path(item);
  // Sends the dbusmenu "clicked" event with int32 0 as data and a zero timestamp.
  GVariant* reply = call(bus_, item, path, "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", entry_id, "clicked", g_variant_new_int32(0), 0u), nullptr);
  if (reply != nullptr) g_variant_unref(reply);
}

// An item may learn of the host through the watcher's own Registered/Unregistered signals or
// through PropertiesChanged; news picks which one is sent, and the flush pushes it out before the
// test goes on.
void TrayWatcher::set_host_registered(bool registered, HostNews news) {
  host_registered_ = registered;
  if (news == HostNews::watcher_signals) {
    g_dbus_connection_emit_signal(bus_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered",
                                  nullptr, nullptr);
  } else {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "IsStatusNotifierHostRegistered", g_variant_new_boolean(registered));
    const gchar* invalidated[] = {nullptr};
    g_dbus_connection_emit_signal(bus_, nullptr, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                                  "PropertiesChanged",
                                  g_variant_new("(sa{sv}^as)", "org.kde.StatusNotifierWatcher", &changed, invalidated),
                                  nullptr);
  }
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

}  // namespace vornik::testing
