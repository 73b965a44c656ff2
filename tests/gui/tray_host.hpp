// A tray host on the private session bus of a GUI test: the watcher that items register with,
// method calls answered while the loop turns, and the item's menu as the host reads it.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/shell_session.hpp"

namespace cv::test {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

struct VariantUnref {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// One method call on the bus, answered while the loop turns (the shell answers from it).
inline VariantPtr bus_call(GDBusConnection* bus, const std::string& dest, const char* path,
                           const char* iface, const char* method, GVariant* params) {
  struct Out {
    GVariant* value = nullptr;
    bool done = false;
  };
  auto out = std::make_shared<Out>();
  g_dbus_connection_call(
      bus, dest.c_str(), path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Out>> out(static_cast<std::shared_ptr<Out>*>(data));
        (*out)->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        (*out)->done = true;
      },
      new std::shared_ptr<Out>(out));
  spin_until([&] { return out->done; }, 10);
  return VariantPtr(out->value);
}

// A tray host's watcher on its own connection: it records the items that register.
class FakeWatcher {
 public:
  explicit FakeWatcher(const std::string& address) {
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus_) return;
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(R"XML(<node>
      <interface name="org.kde.StatusNotifierWatcher">
        <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
        <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
        <property name="ProtocolVersion" type="i" access="read"/>
      </interface></node>)XML",
                                                              nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer self) {
          const char* service = nullptr;
          g_variant_get(params, "(&s)", &service);
          static_cast<FakeWatcher*>(self)->registered.push_back(service);
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
           gpointer) -> GVariant* {
          return g_strcmp0(name, "ProtocolVersion") == 0 ? g_variant_new_int32(0)
                                                         : g_variant_new_boolean(TRUE);
        },
        nullptr,
        {}};
    g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    bool owned = false;
    name_ = g_bus_own_name_on_connection(
        bus_, kWatcher, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer o) { *static_cast<bool*>(o) = true; }, nullptr,
        &owned, nullptr);
    spin_until([&] { return owned; }, 10);
  }
  ~FakeWatcher() {
    if (name_) g_bus_unown_name(name_);
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
  }
  GDBusConnection* bus() const { return bus_; }

  std::vector<std::string> registered;

 private:
  GDBusConnection* bus_ = nullptr;
  guint name_ = 0;
};

// The menu's entries as the host reads them: the label, or "--" for a separator, and the ids.
// The menu library exports its object once it has the bus, which may come just after the item
// registered: the layout is asked again until it answers, as a host asks on the menu's update.
inline void read_menu(GDBusConnection* bus, const std::string& service,
                      std::vector<std::string>& labels, std::vector<int>& ids) {
  VariantPtr layout;
  spin_until(
      [&] {
        layout = bus_call(bus, service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        return layout != nullptr;
      },
      10);
  ASSERT_TRUE(layout);
  VariantPtr root(g_variant_get_child_value(layout.get(), 1));
  VariantPtr children(g_variant_get_child_value(root.get(), 2));
  for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
    VariantPtr boxed(g_variant_get_child_value(children.get(), i));
    VariantPtr child(g_variant_get_variant(boxed.get()));
    gint32 id = 0;
    g_variant_get_child(child.get(), 0, "i", &id);
    VariantPtr props(g_variant_get_child_value(child.get(), 1));
    const char* label = nullptr;
    const char* type = nullptr;
    g_variant_lookup(props.get(), "label", "&s", &label);
    g_variant_lookup(props.get(), "type", "&s", &type);
    labels.push_back(g_strcmp0(type, "separator") == 0 ? "--" : (label ? label : "?"));
    ids.push_back(id);
  }
}

// Chooses the menu entry with the id, as a click in the host's menu does.
inline bool click_menu_item(GDBusConnection* bus, const std::string& service, int id) {
  return bus_call(bus, service, "/MenuBar", "com.canonical.dbusmenu", "Event",
                  g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u)) != nullptr;
}

}  // namespace cv::test
