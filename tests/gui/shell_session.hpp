// Runs the GTK shell inside the test process: the test's driver runs on the main thread inside
// the shell's loop, right after the setup hook, and waits on page scripts by turning the loop
// itself, so the page, the commands and the window behave exactly as in the program.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/run.hpp"
#include "config/context.hpp"
#include "shells/gtk/gtk_shell.hpp"
#include "util/json.hpp"

namespace cv::test {

// Turns the main loop until `done` holds or `seconds` passed; answers whether it holds.
inline bool spin_until(const std::function<bool()>& done, int seconds = 30) {
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(seconds) * G_USEC_PER_SEC;
  guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

// Turns the main loop for a while: for waiting on something that must NOT happen.
inline void spin_for(int ms) {
  const gint64 end = g_get_monotonic_time() + static_cast<gint64>(ms) * 1000;
  spin_until([&] { return g_get_monotonic_time() >= end; }, ms / 1000 + 2);
}

// Runs an async function body in the page of "main"; its result as JSON text.
inline Result<std::string> page_eval(gtk::GtkShell& shell, const std::string& body,
                                     int seconds = 30) {
  // Shared with the callback, which may come after a time-out.
  auto out = std::make_shared<std::optional<Result<std::string>>>();
  shell.evaluate_for_test("main", body,
                          [out](Result<std::string> r) { out->emplace(std::move(r)); });
  if (!spin_until([&] { return out->has_value(); }, seconds))
    return fail("the page did not answer in time");
  return std::move(**out);
}

// A script's answer or its error, for failure messages.
inline std::string text_of(const Result<std::string>& r) { return r ? *r : "error: " + r.error(); }

// A page call through the bridge, settled: {"ok": answer} or {"err": error text}.
inline json page_invoke(gtk::GtkShell& shell, const std::string& cmd, const json& args) {
  auto text = page_eval(
      shell, "const r = window.__CINDERVALE__.invoke(" + compact(json(cmd)) + ", " + compact(args) +
                 ");\nreturn await r.then((v) => ({ ok: v }), (e) => ({ err: String(e) }));");
  if (!text) return json{{"script_error", text.error()}};
  return parse_json(*text);
}

// Waits until the embedded page has loaded with its bridge.
inline bool wait_for_page(gtk::GtkShell& shell) {
  return spin_until([&] {
    auto r =
        page_eval(shell,
                  "return document.readyState === 'complete' && document.title === 'CINDERVALE' && "
                  "typeof window.__CINDERVALE__ === 'object';",
                  5);
    return r && *r == "true";
  });
}

// Waits until a page expression holds.
inline bool page_holds(gtk::GtkShell& shell, const std::string& expression, int seconds = 30) {
  return spin_until(
      [&] {
        auto r = page_eval(shell, "return !!(" + expression + ");", 5);
        return r && *r == "true";
      },
      seconds);
}

// The page rectangle of an element, as {x, y, w, h}; null when there is none.
inline json rect_of(gtk::GtkShell& shell, const std::string& selector) {
  auto r = page_eval(shell, "const b = document.querySelector(" + compact(json(selector)) +
                                ")?.getBoundingClientRect();\n"
                                "return b ? { x: Math.round(b.x), y: Math.round(b.y), w: "
                                "Math.round(b.width), h: Math.round(b.height) } : null;");
  return r ? parse_json(*r) : json();
}

// Signs in from the sign-in screen with an app-link token and waits until the application's
// frame shows with its loading done.
inline bool sign_in_with_token(gtk::GtkShell& shell, const std::string& server,
                               const std::string& token) {
  auto r = page_eval(shell,
                     "document.querySelector('#login-mode .seg[data-mode=\"token\"]').click();\n"
                     "document.getElementById('in-server').value = " +
                         compact(json(server)) +
                         ";\n"
                         "document.getElementById('in-token').value = " +
                         compact(json(token)) +
                         ";\n"
                         "document.getElementById('btn-login').click(); return 1;");
  return r && page_holds(shell,
                         "!document.getElementById('app').hidden && "
                         "document.getElementById('loading').hidden");
}

// Builds the shell from `description` and the compiled context and runs it; `driver` runs
// inside the loop after the setup hook. With `end_after`, the loop ends when the driver
// returns; without, the driver's own actions must end it. A loop still running after
// `guard_seconds` (two minutes unless given) ends with 99. Answers run()'s exit code.
inline int run_shell(gtk::GtkShell& shell, shell::AppDescription description,
                     const std::function<void(gtk::GtkShell&, AppHandle&)>& driver,
                     bool end_after = true, guint guard_seconds = 120) {
  auto real_setup = std::move(description.setup);
  description.setup = [&shell, real_setup, driver, end_after](AppHandle& app) -> Status {
    if (real_setup) {
      Status s = real_setup(app);
      if (!s) return s;
    }
    shell.post_to_main([&shell, &app, driver, end_after] {
      driver(shell, app);
      if (end_after) shell.request_exit(0);
    });
    return ok_status();
  };
  auto context = std::make_shared<const AppContext>(build_context());
  if (!description.app) app::bind_application(description, shell, context);
  Status built = shell.build(std::move(description), std::move(context));
  if (!built) {
    ADD_FAILURE() << built.error();
    return -1;
  }
  struct Guard {
    gtk::GtkShell* shell;
    bool fired = false;
  } guard{&shell};
  guint id = g_timeout_add_seconds(
      guard_seconds,
      [](gpointer g) -> gboolean {
        auto* guard = static_cast<Guard*>(g);
        guard->fired = true;
        guard->shell->request_exit(99);
        return G_SOURCE_REMOVE;
      },
      &guard);
  int code = shell.run();
  if (!guard.fired) g_source_remove(id);
  return guard.fired ? 99 : code;
}

}  // namespace cv::test
