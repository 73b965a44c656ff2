// Runs one opener call in a process of its own (GIO reads the user's folders once per process):
//   opener_probe open-path PATH | open-url URL | reveal PATH   prints "ok" or "error: <text>"
//   opener_probe file-manager LOG   a file manager on the session bus that appends the items of
//                                   each ShowItems call to LOG; prints "ready" once it owns its
//                                   name
#include <gio/gio.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "os/opener.hpp"

namespace {

const char kIntrospection[] =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/>"
    "</method></interface></node>";

std::string g_log;

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  if (std::string(method) == "ShowItems") {
    GVariantIter* iter = nullptr;
    const char* startup = nullptr;
    g_variant_get(params, "(as&s)", &iter, &startup);
    std::ofstream log(g_log, std::ios::app);
    const char* uri = nullptr;
    while (g_variant_iter_next(iter, "&s", &uri)) log << uri << "\n";
    g_variant_iter_free(iter);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

int file_manager(const char* log) {
  g_log = log;
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection* bus, const char*, gpointer) {
        g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0],
                                          &vtable, nullptr, nullptr, nullptr);
      },
      [](GDBusConnection*, const char*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const char*, gpointer) { std::exit(1); }, nullptr, nullptr);
  g_main_loop_run(loop);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::string mode = argv[1];
  if (mode == "file-manager") return file_manager(argv[2]);
  cv::Status st = mode == "open-path"  ? cv::os::open_path(argv[2])
                  : mode == "open-url" ? cv::os::open_url(argv[2])
                  : mode == "reveal"   ? cv::os::reveal_path(argv[2])
                                       : cv::fail("unknown mode");
  if (st) {
    std::printf("ok\n");
  } else {
    std::printf("error: %s\n", st.error().c_str());
  }
  return 0;
}
