/*
 * Builds the table of window commands the page may call. Each row pairs a command name with a
 * function on a ShellWindow. on_window wraps each function so that the call's named window is
 * first looked up through the host, failing with "window not found" when it is absent. act adapts
 * a function taking either the host and window or just the GtkWindow, and answers null; query
 * answers the JSON of what its function reads.
 */
#include "shells/gtk/shell_commands.hpp"

#include <functional>
#include <type_traits>

#include "shells/gtk/shell_window.hpp"

namespace cv::gtk {
namespace {

void toggle_maximize(GtkWindow* w) {
  if (gtk_window_is_maximized(w))
    gtk_window_unmaximize(w);
  else
    gtk_window_maximize(w);
}

using WindowCommand = std::function<json(ShellCommandHost&, ShellWindow&)>;

// A row that runs `f` on the window its call names.
shell::ShellCommand on_window(ShellCommandHost& host, WindowCommand f) {
  // host is captured by reference, so the table must not outlive the host it was built from.
  return shell::answer_now(
      [&host, f = std::move(f)](shell::ShellCommandCall& call) -> Result<json> {
        ShellWindow* w = host.find_window(call.window);
        if (!w) return fail("window not found");
        return f(host, *w);
      });
}

// A command that acts on the window and answers null.
template <class F>
WindowCommand act(F f) {
  return [f](ShellCommandHost& host, ShellWindow& w) {
    // The choice is made at compile time. A function taking the host and window gets both;
    // otherwise it gets the bare GtkWindow, as gtk_window_iconify does.
    if constexpr (std::is_invocable_v<F, ShellCommandHost&, ShellWindow&>)
      f(host, w);
    else
      f(w.window());
    return json(nullptr);
  };
}

// A command that answers what it reads of the window.
template <class F>
WindowCommand query(F f) {
  return [f](ShellCommandHost&, ShellWindow& w) { return json(f(w)); };
}

}  // namespace

shell::ShellCommandTable shell_commands(ShellCommandHost& host) {
  const std::pair<const char*, WindowCommand> rows[] = {
      {"plugin:window|minimize", act(gtk_window_iconify)},
      {"plugin:window|toggle_maximize", act(toggle_maximize)},
      {"plugin:window|internal_toggle_maximize", act(toggle_maximize)},
      {"plugin:window|close",
       act([](ShellCommandHost& host, ShellWindow& w) { host.close_window(w); })},
      {"plugin:window|hide", act([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); })},
      {"plugin:window|show", act([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); })},
      {"plugin:window|set_focus", act(gtk_window_present)},
      // Nothing to drag once the button is up again.
      {"plugin:window|start_dragging",
       act([](ShellCommandHost&, ShellWindow& w) { (void)w.begin_move_drag(); })},
      {"plugin:window|is_maximized",
       query([](ShellWindow& w) { return gtk_window_is_maximized(w.window()) != 0; })},
      {"plugin:window|is_minimized", query([](ShellWindow& w) { return w.is_minimized(); })},
      {"plugin:window|is_visible",
       query([](ShellWindow& w) { return gtk_widget_get_visible(GTK_WIDGET(w.window())) != 0; })},
      {"plugin:window|is_focused",
       query([](ShellWindow& w) { return gtk_window_is_active(w.window()) != 0; })},
      {"plugin:window|inner_size", query([](ShellWindow& w) {
         WindowGeometry g = w.geometry();
         return json{{"width", g.width}, {"height", g.height}};
       })},
      {"plugin:window|title", query([](ShellWindow& w) {
         const char* title = gtk_window_get_title(w.window());
         // A window without a title answers an empty string rather than null.
         return std::string(title ? title : "");
       })},
      {"plugin:window|scale_factor", query([](ShellWindow& w) {
         // GTK 3's integer scale factor is answered as a double, e.g. 2 becomes 2.0.
         return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w.window())));
       })},
  };
  shell::ShellCommandTable table;
  for (const auto& [name, command] : rows) table.emplace(name, on_window(host, command));
  return table;
}

}  // namespace cv::gtk
