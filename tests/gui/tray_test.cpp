// The shell's tray icon as a tray host sees it on a private session bus: the item registers
// with the host (also one that starts later), shows its id, tooltip, icon and menu, reports a
// left click and the chosen menu item, and leaves the bus at exit. Closing the window hides it
// in the tray only while a host shows the icon.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "app/run.hpp"
#include "gui/desktop_servers.hpp"
#include "gui/shell_session.hpp"
#include "gui/tray_host.hpp"
#include "support/temp_folder.hpp"

namespace cv::test {
namespace {

shell::TraySpec tray_spec(std::vector<std::string>& chosen, int& clicks) {
  shell::TraySpec spec;
  spec.id = "main";
  spec.tooltip = "CINDERVALE";
  spec.menu = {{"show", "CINDERVALE を開く"}, {"", ""}, {"mount", "マウントを開始"},
               {"unmount", "マウントを停止"}, {"", ""}, {"quit", "終了"}};
  spec.on_menu = [&chosen](AppHandle&, const std::string& id) { chosen.push_back(id); };
  spec.on_left_click = [&clicks](AppHandle&) { ++clicks; };
  return spec;
}

enum class HostStarts { BeforeTheTray, AfterTheTray };
void PrintTo(HostStarts h, std::ostream* os) {
  *os << (h == HostStarts::BeforeTheTray ? "before" : "after");
}

// Members are built in declaration order, so the private bus, the display and the temporary home
// exist before the shell, and the shell is destroyed first.
class GtkShellTray : public ::testing::TestWithParam<HostStarts> {
 protected:
  PrivateSessionBus bus_;
  XvfbDisplay display_;
  TempHome home_;
  gtk::GtkShell shell_;
};

// The host sees the item's id, status, menu path, tooltip and icons. Only a primary activate
// counts as a left click. Each menu entry chosen by id reaches on_menu, and after the run the
// item's bus name has no owner.
TEST_P(GtkShellTray, TheHostSeesTheItemItsMenuAndGetsClicksThrough) {
  ASSERT_TRUE(bus_.ok());
  ASSERT_TRUE(display_.ok());
  std::vector<std::string> chosen;
  int clicks = 0;
  std::unique_ptr<FakeWatcher> watcher;
  // With BeforeTheTray the watcher owns its name before run_shell starts, so the item finds the
  // host already present. Otherwise the watcher is made inside the run, after setup has created
  // the tray.
  if (GetParam() == HostStarts::BeforeTheTray)
    watcher = std::make_unique<FakeWatcher>(bus_.address());

  shell::AppDescription d = app::describe_application();
  // setup builds the tray from tray_spec. Its callbacks write into chosen and clicks by reference,
  // so both locals must outlive run_shell.
  d.setup = [&](AppHandle& app) { return app.shell().create_tray(tray_spec(chosen, clicks)); };
  // The context supplies the icon sizes and pixels the item is expected to export.
  const AppContext context = build_context();
  std::string service;
  int code = run_shell(shell_, std::move(d), [&](gtk::GtkShell&, AppHandle&) {
    if (!watcher) watcher = std::make_unique<FakeWatcher>(bus_.address());
    ASSERT_TRUE(spin_until([&] { return !watcher->registered.empty(); }, 20))
        << "the item never registered";
    // The first name the watcher recorded is the item's bus name. Every later call on the item is
    // addressed to it.
    service = watcher->registered.front();
    EXPECT_TRUE(g_str_has_prefix(service.c_str(), "org.kde.StatusNotifierItem-")) << service;

    // GetAll answers a one-element tuple holding the property dictionary, which is why child 0 is
    // taken below.
    auto all =
        bus_call(watcher->bus(), service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                 "GetAll", g_variant_new("(s)", "org.kde.StatusNotifierItem"));
    ASSERT_TRUE(all);
    VariantPtr props(g_variant_get_child_value(all.get(), 0));
    const char* text = nullptr;
    ASSERT_TRUE(g_variant_lookup(props.get(), "Id", "&s", &text));
    EXPECT_STREQ(text, "main");
    ASSERT_TRUE(g_variant_lookup(props.get(), "Status", "&s", &text));
    EXPECT_STREQ(text, "Active");
    ASSERT_TRUE(g_variant_lookup(props.get(), "Menu", "&o", &text));
    EXPECT_STREQ(text, "/MenuBar");
    gboolean is_menu = TRUE;
    ASSERT_TRUE(g_variant_lookup(props.get(), "ItemIsMenu", "b", &is_menu));
    EXPECT_FALSE(is_menu) << "a left click must not open the menu";
    // In the tooltip tuple, child 2 is the title string, after the icon name and the icon pixmaps.
    VariantPtr tooltip(
        g_variant_lookup_value(props.get(), "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)")));
    ASSERT_TRUE(tooltip);
    g_variant_get_child(tooltip.get(), 2, "&s", &text);
    EXPECT_STREQ(text, "CINDERVALE");

    // The configuration's icon in each of its sizes, the window icon's 32 px among them, as
    // ARGB in network byte order.
    VariantPtr icons(g_variant_lookup_value(props.get(), "IconPixmap", G_VARIANT_TYPE("a(iiay)")));
    ASSERT_TRUE(icons);
    ASSERT_EQ(g_variant_n_children(icons.get()), context.tray_icons.size());
    std::vector<int> sizes;
    for (size_t k = 0; k < context.tray_icons.size(); ++k) {
      const IconImage& want = context.tray_icons[k];
      VariantPtr icon(g_variant_get_child_value(icons.get(), k));
      gint32 w = 0, h = 0;
      g_variant_get_child(icon.get(), 0, "i", &w);
      g_variant_get_child(icon.get(), 1, "i", &h);
      EXPECT_EQ(w, want.width);
      EXPECT_EQ(h, want.height);
      sizes.push_back(w);
      VariantPtr pixels(g_variant_get_child_value(icon.get(), 2));
      gsize n = 0;
      // An element size of 1 reads the pixel data as a plain byte array of n bytes.
      auto* argb = static_cast<const uint8_t*>(g_variant_get_fixed_array(pixels.get(), &n, 1));
      ASSERT_EQ(n, want.rgba.size());
      // Each 4-byte pixel is checked as a rotation of RGBA to ARGB. For example, rgba {10, 20, 30,
      // 255} must arrive as argb {255, 10, 20, 30}.
      for (size_t i = 0; i < n; i += 4) {
        ASSERT_EQ(argb[i], want.rgba[i + 3]) << w << " px, pixel " << i / 4;
        ASSERT_EQ(argb[i + 1], want.rgba[i]) << w << " px, pixel " << i / 4;
        ASSERT_EQ(argb[i + 2], want.rgba[i + 1]) << w << " px, pixel " << i / 4;
        ASSERT_EQ(argb[i + 3], want.rgba[i + 2]) << w << " px, pixel " << i / 4;
      }
    }
    // The sizes must come in ascending order. The last, 32 px, must equal the window icon's
    // pixels, as checked next.
    EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32}));
    EXPECT_EQ(context.tray_icons.back().rgba, context.icon_rgba);

    // The primary click is the left click; the others are not.
    for (const char* method : {"Activate", "SecondaryActivate", "ContextMenu"})
      EXPECT_TRUE(bus_call(watcher->bus(), service, "/StatusNotifierItem",
                           "org.kde.StatusNotifierItem", method, g_variant_new("(ii)", 10, 10)))
          << method;
    // All three calls must succeed, yet only one click is counted, so SecondaryActivate and
    // ContextMenu must not reach on_left_click.
    EXPECT_EQ(clicks, 1);

    std::vector<std::string> labels;
    std::vector<int> ids;
    read_menu(watcher->bus(), service, labels, ids);
    EXPECT_EQ(labels, (std::vector<std::string>{"CINDERVALE を開く", "--", "マウントを開始",
                                                "マウントを停止", "--", "終了"}));
    // Six ids include the two separators at indexes 1 and 4, which come from the spec's empty
    // pairs.
    ASSERT_EQ(ids.size(), 6u);
    // The clicks go in the order quit, show, mount, unmount, and the separators are skipped.
    // Because on_menu here only records the id, choosing quit does not end the run.
    for (size_t i : {5u, 0u, 2u, 3u})
      EXPECT_TRUE(bus_call(watcher->bus(), service, "/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", ids[i], "clicked", g_variant_new_int32(0), 0u)));
    // Waits because the recorded ids may arrive after the Event replies. The expected order is the
    // order of the clicks.
    ASSERT_TRUE(spin_until([&] { return chosen.size() == 4; }, 10));
    EXPECT_EQ(chosen, (std::vector<std::string>{"quit", "show", "mount", "unmount"}));
  });
  EXPECT_EQ(code, 0);

  // At exit the item leaves the bus, so the host drops the icon.
  ASSERT_TRUE(watcher);
  // The watcher outlives run_shell, so its connection can still ask the bus daemon whether the
  // item's name is owned after the shell has exited.
  auto owner =
      bus_call(watcher->bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
               "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", service.c_str()));
  ASSERT_TRUE(owner);
  gboolean has_owner = TRUE;
  g_variant_get(owner.get(), "(b)", &has_owner);
  EXPECT_FALSE(has_owner);
}

INSTANTIATE_TEST_SUITE_P(Host, GtkShellTray,
                         ::testing::Values(HostStarts::BeforeTheTray, HostStarts::AfterTheTray),
                         [](const auto& info) {
                           return info.param == HostStarts::BeforeTheTray ? "Before" : "After";
                         });

TEST(GtkShellTrayWithoutBus, IsMadeAndTheProgramRunsOn) {
  XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  TempHome home;
  // Unsets the bus address and points XDG_RUNTIME_DIR inside the temporary home, so the tray is
  // created with no session bus to reach. The run must still load the page and end with 0.
  home.set_env("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  home.set_env("XDG_RUNTIME_DIR", (home.root() / "run").string());
  std::vector<std::string> chosen;
  int clicks = 0;
  shell::AppDescription d = app::describe_application();
  d.setup = [&](AppHandle& app) { return app.shell().create_tray(tray_spec(chosen, clicks)); };
  gtk::GtkShell shell;
  int code = run_shell(shell, std::move(d),
                       [](gtk::GtkShell& s, AppHandle&) { EXPECT_TRUE(wait_for_page(s)); });
  EXPECT_EQ(code, 0);
}

// Asks every shown window to close, as the window system does.
void close_as_the_system_does() {
  // g_list_delete_link frees each node while advancing, so the whole list is released. Only
  // visible toplevels are asked to close.
  for (GList* l = gtk_window_list_toplevels(); l; l = g_list_delete_link(l, l))
    if (gtk_widget_get_visible(GTK_WIDGET(l->data))) gtk_window_close(GTK_WINDOW(l->data));
}

TEST(CloseToTray, HidesTheWindowWhileATrayHostShowsTheIcon) {
  PrivateSessionBus bus;
  ASSERT_TRUE(bus.ok());
  XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  TempHome home;  // no settings file: "minimizeToTray" is true
  FakeWatcher watcher(bus.address());
  gtk::GtkShell shell;
  int code = run_shell(shell, app::describe_application(), [&](gtk::GtkShell& s, AppHandle& app) {
    ASSERT_TRUE(wait_for_page(s));
    // Closing hides the window only while the tray is shown, so the close must wait until the host
    // has taken the item.
    ASSERT_TRUE(spin_until([&] { return app.shell().tray_shown(); }, 20))
        << "the host never took the item";
    close_as_the_system_does();
    // A hidden window answers is_visible with {"ok":false}. Polling covers the time the close
    // takes.
    ASSERT_TRUE(spin_until([&] {
      return page_invoke(s, "plugin:window|is_visible", json::object()) ==
             parse_json(R"({"ok":false})");
    }));
    // After a pause the window must still exist, hidden rather than destroyed, so that show_window
    // can bring it back.
    spin_for(500);
    EXPECT_TRUE(app.shell().has_window("main"));
    // From the tray it comes back.
    ASSERT_TRUE(app.shell().show_window("main"));
    EXPECT_EQ(page_invoke(s, "plugin:window|is_visible", json::object()),
              parse_json(R"({"ok":true})"));
  });
  EXPECT_EQ(code, 0);
}

enum class NoIcon { NoHost, HostGone, BrokenBusAddress, NoBus };

// The array is indexed by the enum's value, so the names must stay in the enum's order.
std::string name_of(NoIcon n) {
  const char* names[] = {"NoHost", "HostGone", "BrokenBusAddress", "NoBus"};
  return names[static_cast<int>(n)];
}
void PrintTo(NoIcon n, std::ostream* os) { *os << name_of(n); }

class CloseWithoutTrayIcon : public ::testing::TestWithParam<NoIcon> {};

// Without an icon to bring it back, a hidden window would be lost: the close goes on, and the
// program ends with 0 as with "minimizeToTray" false.
TEST_P(CloseWithoutTrayIcon, EndsTheProgramInsteadOfHidingTheWindow) {
  // Only NoHost and HostGone get a private bus. The other two cases depend only on the environment
  // set below.
  std::optional<PrivateSessionBus> bus;
  if (GetParam() == NoIcon::NoHost || GetParam() == NoIcon::HostGone) {
    bus.emplace();
    ASSERT_TRUE(bus->ok());
  }
  XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  TempHome home;
  if (GetParam() == NoIcon::BrokenBusAddress)
    home.set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.root() / "no-bus").string());
  if (GetParam() == NoIcon::NoBus) {
    home.set_env("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    home.set_env("XDG_RUNTIME_DIR", (home.root() / "run").string());
  }
  std::unique_ptr<FakeWatcher> watcher;
  // For HostGone the watcher is reset once the tray is shown. Its destructor gives up the name and
  // closes its connection, so the host disappears while the shell runs.
  if (GetParam() == NoIcon::HostGone) watcher = std::make_unique<FakeWatcher>(bus->address());

  gtk::GtkShell shell;
  bool closed = false;
  int code = run_shell(
      shell, app::describe_application(),
      [&](gtk::GtkShell& s, AppHandle& app) {
        ASSERT_TRUE(wait_for_page(s));
        if (watcher) {
          ASSERT_TRUE(spin_until([&] { return app.shell().tray_shown(); }, 20));
          watcher.reset();
        }
        // Every case waits until no host shows the icon before the close, so the close is always
        // tested without a tray.
        ASSERT_TRUE(spin_until([&] { return !app.shell().tray_shown(); }, 20));
        close_as_the_system_does();
        closed = spin_until([&] { return !app.shell().has_window("main"); }, 20);
        // If the window was kept, the run is ended with code 5, so the run does not hang and the
        // exit code no longer reads 0.
        if (!closed) s.request_exit(5);
      },
      false);
  EXPECT_TRUE(closed) << "the window was kept";
  EXPECT_EQ(code, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseWithoutTrayIcon,
                         ::testing::Values(NoIcon::NoHost, NoIcon::HostGone,
                                           NoIcon::BrokenBusAddress, NoIcon::NoBus),
                         [](const auto& info) { return name_of(info.param); });

}  // namespace
}  // namespace cv::test
