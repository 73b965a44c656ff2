/*
 * Publishes the tray icon on the session bus: an exported object at kItemPath that answers the
 * item's property reads and method calls, a dbusmenu server at kMenuPath holding the model's menu,
 * and a bus name unique to this tray. Registration with the watcher happens only once the name is
 * owned and the watcher is present, in whichever order those callbacks arrive. It is redone
 * whenever either one reappears. registered_ and watcher_present_ together give shown(). Clicks on
 * the item and its menu go back to the model's callbacks.
 */
#include "shells/gtk/status_tray.hpp"

#include <unistd.h>

#include <atomic>

namespace cv::gtk {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// The item's interface as exported: read-only properties, the four click and scroll methods and
// the change signals.
constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

GDBusInterfaceInfo* item_interface() {
  // Parsed once on first use and kept for the life of the process; the item interface is the
  // node's only interface.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node->interfaces[0];
}

// Whether a session bus is known. Without one GLib would try to start a bus of its own for
// the X display, a daemon that outlives the program; there is then no tray host anyway.
bool session_bus_known() {
  // A non-empty address variable counts as a bus; otherwise the per-user socket under the runtime
  // directory is looked for.
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  GCharPtr socket(g_build_filename(g_get_user_runtime_dir(), "bus", nullptr));
  return g_file_test(socket.get(), G_FILE_TEST_EXISTS);
}

// The icon as the protocol carries it: each size as ARGB32 pixels in network byte order, so
// that the host picks the one that fits its panel.
GVariant* pixmaps(const std::vector<IconImage>& icons) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  for (const IconImage& icon : icons) {
    const std::vector<uint8_t>& rgba = icon.rgba;
    const int width = icon.width, height = icon.height;
    // Malformed entries are skipped rather than failing the property: a 16 by 16 image must carry
    // exactly 1024 bytes.
    if (rgba.empty() || width <= 0 || height <= 0 ||
        rgba.size() != static_cast<size_t>(width) * height * 4)
      continue;
    std::vector<uint8_t> argb(rgba.size());
    // Each pixel's bytes are rotated so alpha comes first: R, G, B, A of 10, 20, 30, 255 become
    // 255, 10, 20, 30.
    for (size_t i = 0; i < rgba.size(); i += 4) {
      argb[i] = rgba[i + 3];
      argb[i + 1] = rgba[i];
      argb[i + 2] = rgba[i + 1];
      argb[i + 3] = rgba[i + 2];
    }
    // The fixed array copies argb, so the local vector may go when the loop moves on.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", width, height, bytes);
  }
  // With no usable icon the result is an empty array of the same type.
  return g_variant_builder_end(&list);
}

// An empty a(iiay), for places where the protocol wants a pixmap list and there is none.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Counts trays made in this process so that each gets its own bus name.
std::atomic<int> tray_count{0};

}  // namespace

Result<std::unique_ptr<StatusTray>> StatusTray::create(StatusTrayModel model) {
  std::unique_ptr<StatusTray> tray(new StatusTray(std::move(model)));
  // Without a bus the tray is returned unstarted: its bus name stays empty and shown() stays
  // false.
  if (!session_bus_known()) return tray;
  Status started = tray->start();
  if (!started) return std::move(started).take_error();
  return tray;
}

Status StatusTray::start() {
  // A bus that is named but cannot be reached is as no bus: nothing shows the icon.
  bus_ = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  // Connection errors are dropped; the tray then stays unstarted, as with no bus at all.
  if (!bus_) return ok_status();
  // Should the bus go away later, the program runs on without its icon.
  g_dbus_connection_set_exit_on_close(bus_.get(), FALSE);

  // No set_property entry: every property is read-only, as the introspection says.
  static const GDBusInterfaceVTable vtable = {on_method, on_get, nullptr, {}};
  GError* raw = nullptr;
  guint object_id = g_dbus_connection_register_object(bus_.get(), kItemPath, item_interface(),
                                                      &vtable, this, nullptr, &raw);
  GErrorPtr error(raw);
  // Exporting the object is the only step whose failure create reports; the message carries GLib's
  // text when it gave one.
  if (!object_id)
    return fail(std::string("トレイを作成できません: ") +
                (error ? error->message : "export failed"));
  object_ = BusObject(bus_.get(), object_id);

  // The menu, with every item enabled and without accelerators.
  menu_server_ = GObjectPtr<DbusmenuServer>::adopt(dbusmenu_server_new(kMenuPath));
  menu_root_ = GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
  for (const auto& entry : model_.menu) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    // An entry with an empty id becomes a separator, with neither a label nor an activation
    // handler.
    if (entry.id.empty()) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE,
                                     DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
      // The id travels on the item itself and is freed with it; on_item_activated reads it back.
      g_object_set_data_full(G_OBJECT(item), "cv-item-id", g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated),
                       this);
    }
    dbusmenu_menuitem_child_append(menu_root_.get(), item);
    // The root now holds the child, so the reference from dbusmenu_menuitem_new is given up.
    g_object_unref(item);
  }
  dbusmenu_server_set_root(menu_server_.get(), menu_root_.get());

  // Process id plus a per-process count keep names apart: the second tray of process 4242 owns a
  // name ending in -4242-2.
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
              std::to_string(++tray_count);
  name_ = BusNameOwner(g_bus_own_name_on_connection(
      bus_.get(), bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer self) {
        auto* tray = static_cast<StatusTray*>(self);
        tray->name_owned_ = true;
        tray->register_with_watcher();
      },
      [](GDBusConnection*, const char*, gpointer self) {
        auto* tray = static_cast<StatusTray*>(self);
        // Losing the name also clears registered_, so shown() turns false.
        tray->name_owned_ = false;
        tray->registered_ = false;
      },
      this, nullptr));
  // A host that starts (or restarts) later learns of the item then.
  watch_ = BusNameWatch(g_bus_watch_name_on_connection(
      bus_.get(), kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, gpointer self) {
        auto* tray = static_cast<StatusTray*>(self);
        tray->watcher_present_ = true;
        tray->register_with_watcher();
      },
      [](GDBusConnection*, const char*, gpointer self) {
        auto* tray = static_cast<StatusTray*>(self);
        // A vanished watcher clears registered_, so shown() stays false until a new watcher
        // accepts the item.
        tray->watcher_present_ = false;
        tray->registered_ = false;
      },
      this, nullptr));
  return ok_status();
}

StatusTray::~StatusTray() {
  // Cancelling an in-flight registration makes on_registered return before it touches the tray.
  if (pending_) g_cancellable_cancel(pending_.get());
  watch_.reset();
  name_.reset();
  object_.reset();
  if (menu_root_) {
    GList* children = dbusmenu_menuitem_get_children(menu_root_.get());
    // Each menu item's activation handler carries this tray, so the handlers are disconnected
    // before the tray goes.
    for (GList* l = children; l; l = l->next) g_signal_handlers_disconnect_by_data(l->data, this);
  }
  menu_server_.reset();
  menu_root_.reset();
  // Flushing sends the queued outgoing messages before the connection reference is dropped.
  if (bus_) g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
}

void StatusTray::register_with_watcher() {
  // Both conditions are needed; whichever callback arrives second does the registration.
  if (!name_owned_ || !watcher_present_) return;
  // A registration still in flight is for a watcher that has gone: its answer no longer counts.
  if (pending_) g_cancellable_cancel(pending_.get());
  pending_ = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  // Until the watcher answers, the item counts as not shown.
  registered_ = false;
  g_dbus_connection_call(bus_.get(), kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                         -1, pending_.get(), on_registered, this);
}

void StatusTray::on_registered(GObject* bus, GAsyncResult* result, gpointer self) {
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw);
  GErrorPtr error(raw);
  // Only success or failure matters; the reply's content is not read.
  if (reply) g_variant_unref(reply);
  // Cancelled: the tray may be gone already.
  if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto* tray = static_cast<StatusTray*>(self);
  tray->pending_.reset();
  // Success counts only if the watcher is still present when the answer arrives.
  tray->registered_ = !error && tray->watcher_present_;
}

GVariant* StatusTray::property(const char* name) const {
  // Unknown names fall through to nullptr, which on_get turns into an UnknownProperty error.
  const std::string n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(model_.id.c_str());
  // The tooltip text doubles as the item's title.
  if (n == "Title") return g_variant_new_string(model_.tooltip.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconPixmap") return pixmaps(model_.icons);
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return no_pixmaps();
  if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" ||
      n == "AttentionMovieName")
    return g_variant_new_string("");
  if (n == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), model_.tooltip.c_str(), "");
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);  // a left click is not the menu
  if (n == "Menu") return g_variant_new_object_path(kMenuPath);
  return nullptr;
}

GVariant* StatusTray::on_get(GDBusConnection*, const char*, const char*, const char*,
                             const char* name, GError** error, gpointer self) {
  GVariant* value = static_cast<StatusTray*>(self)->property(name);
  if (!value)
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return value;
}

void StatusTray::on_method(GDBusConnection*, const char*, const char*, const char*,
                           const char* method, GVariant*, GDBusMethodInvocation* invocation,
                           gpointer self) {
  auto* tray = static_cast<StatusTray*>(self);
  // Every method, ContextMenu and Scroll included, gets an empty reply at once, before the
  // activation callback runs.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // Activate is the primary (left) click. The host opens the exported menu itself on the
  // context-menu click; the other clicks and the wheel do nothing.
  if (g_strcmp0(method, "Activate") == 0 && tray->model_.on_activate) tray->model_.on_activate();
}

void StatusTray::on_item_activated(DbusmenuMenuitem* item, guint, gpointer self) {
  auto* tray = static_cast<StatusTray*>(self);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "cv-item-id"));
  // Separators carry no id; with no menu callback a click has no effect.
  if (id && tray->model_.on_menu) tray->model_.on_menu(id);
}

}  // namespace cv::gtk
