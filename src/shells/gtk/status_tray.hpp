// The tray icon: a StatusNotifierItem on the session bus with its menu exported over
// dbusmenu. The tray host shows the menu on its context-menu click; a left click
// (Activate) is reported on its own.
#pragma once

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/context.hpp"
#include "shell/shell.hpp"
#include "shells/gtk/gobject_ptr.hpp"

namespace cv::gtk {

struct StatusTrayModel {
  std::string id;
  std::string tooltip;
  std::vector<shell::TrayItem> menu;
  std::vector<IconImage> icons;  // every size of the one image; empty: no image
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void()> on_activate;
};

class StatusTray {
 public:
  // The icon appears as soon as a tray host (a StatusNotifierWatcher) is on the session bus,
  // now or later. Without a session bus, or with one that cannot be reached, there is nothing
  // to show it; the tray is made all the same and shows nothing. Fails when the bus is there
  // but the item cannot be put on it.
  static Result<std::unique_ptr<StatusTray>> create(StatusTrayModel model);
  ~StatusTray();  // the icon goes with it
  StatusTray(const StatusTray&) = delete;
  StatusTray& operator=(const StatusTray&) = delete;

  // The item's bus name, empty without a bus.
  const std::string& bus_name() const { return bus_name_; }
  // Whether a tray host shows the icon now: its watcher took the item's registration and is
  // still on the bus.
  bool shown() const { return registered_ && watcher_present_; }

 private:
  explicit StatusTray(StatusTrayModel model) : model_(std::move(model)) {}
  Status start();
  GVariant* property(const char* name) const;
  void register_with_watcher();
  static void on_registered(GObject* bus, GAsyncResult* result, gpointer self);

  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant*, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* name,
                          GError**, gpointer self);
  static void on_item_activated(DbusmenuMenuitem* item, guint, gpointer self);

  StatusTrayModel model_;
  GObjectPtr<GDBusConnection> bus_;
  GObjectPtr<GCancellable> pending_;  // the registration call in flight
  GObjectPtr<DbusmenuServer> menu_server_;
  GObjectPtr<DbusmenuMenuitem> menu_root_;
  std::string bus_name_;
  BusObject object_;
  BusNameOwner name_;
  BusNameWatch watch_;
  bool name_owned_ = false;
  bool watcher_present_ = false;
  bool registered_ = false;
};

}  // namespace cv::gtk
