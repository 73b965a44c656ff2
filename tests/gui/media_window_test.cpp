// The media server's address in the real window: handed to the page on its first load and again
// on every later one; a media server that cannot start leaves the page without it, writes its
// line to standard error, and the program runs on with its tray. The server belongs to the
// process, so each test runs in a process of its own (as ctest runs them).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "app/command_table.hpp"
#include "app/run.hpp"
#include "gui/desktop_servers.hpp"
#include "gui/shell_session.hpp"
#include "support/loopback_socket.hpp"
#include "support/temp_folder.hpp"

namespace cv::test {
namespace {

Result<std::string> media_base(gtk::GtkShell& s) {
  return page_eval(s, "return window.__CINDERVALE_MEDIA_BASE__ ?? null;");
}

// Reloads the page and waits until the new document has loaded with its bridge.
bool reload(gtk::GtkShell& s) {
  if (!page_eval(s,
                 "window.__before_reload = 1; setTimeout(() => location.reload(), 0); return 1;"))
    return false;
  return spin_until([&] {
           auto r = page_eval(
               s,
               "return document.readyState === 'complete' && window.__before_reload === undefined;",
               5);
           return r && *r == "true";
         }) &&
         wait_for_page(s);
}

TEST(GtkMediaWindow, ThePageHasTheMediaAddressAfterAReload) {
  XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  TempHome home;
  gtk::GtkShell shell;
  int code = run_shell(shell, app::describe_application(), [](gtk::GtkShell& s, AppHandle&) {
    ASSERT_TRUE(wait_for_page(s));
    auto first = media_base(s);
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(std::regex_match(*first, std::regex(R"("http://127\.0\.0\.1:\d+/[0-9a-f]{48,}")")))
        << *first;
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(reload(s));
      auto again = media_base(s);
      ASSERT_TRUE(again) << again.error();
      EXPECT_EQ(*again, *first) << "after reload " << i + 1;
    }
  });
  EXPECT_EQ(code, 0);
}

// Standard error of this process, caught in a file while the owner lives.
class CaughtStderr {
 public:
  CaughtStderr() {
    char name[] = "/tmp/cv-stderr-XXXXXX";
    file_ = ::mkstemp(name);
    ::unlink(name);
    saved_ = ::dup(2);
    ::dup2(file_, 2);
  }
  ~CaughtStderr() { restore(); }
  std::string text() {
    restore();
    std::string out;
    char buf[4096];
    ::lseek(file_, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(file_, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    ::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  int file_ = -1;
  int saved_ = -1;
};

bool bus_has_tray(GDBusConnection* bus) {
  GVariant* names = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
      nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!names) return false;
  bool found = false;
  GVariantIter* iter = nullptr;
  const char* name = nullptr;
  g_variant_get(names, "(as)", &iter);
  while (g_variant_iter_loop(iter, "&s", &name))
    if (std::string(name).starts_with("org.kde.StatusNotifierItem-")) found = true;
  g_variant_iter_free(iter);
  g_variant_unref(names);
  return found;
}

TEST(GtkMediaWindow, AMediaServerThatCannotStartLeavesNoAddressAndTheProgramRunsOn) {
  XvfbDesktop desktop;
  ASSERT_TRUE(desktop.ok());
  TempHome home;
  // A port that is taken: the media server cannot listen on it.
  const LoopbackSocket taken = bind_loopback(1);
  ASSERT_TRUE(taken.fd);
  home.set_env("CINDERVALE_TEST_MEDIA_PORT", std::to_string(taken.port));

  CaughtStderr caught;
  gtk::GtkShell shell;
  int code = run_shell(shell, app::describe_application(), [&](gtk::GtkShell& s, AppHandle&) {
    ASSERT_TRUE(wait_for_page(s));
    EXPECT_EQ(text_of(page_eval(s, "return typeof window.__CINDERVALE_MEDIA_BASE__;")),
              "\"undefined\"");
    ASSERT_TRUE(reload(s));
    EXPECT_EQ(text_of(page_eval(s, "return typeof window.__CINDERVALE_MEDIA_BASE__;")),
              "\"undefined\"");
    // Commands answer, and the tray is on the bus.
    EXPECT_TRUE(page_invoke(s, "settings_get", json::object()).contains("ok"));
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(connection, nullptr);
    EXPECT_TRUE(bus_has_tray(connection));
    g_object_unref(connection);
  });
  EXPECT_EQ(code, 0);
  const std::string err = caught.text();
  EXPECT_NE(err.find("[media] 配信サーバーを起動できません: Address already in use\n"),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace cv::test
