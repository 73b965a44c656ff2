/*
 * Builds the window rows of the shell command table from one array of names and functions of
 * WindowHost and AppContext, each wrapped by shell::answer_now. Commands that change state go
 * through act and answer null. Minimize, focus and dragging change nothing and answer fixed
 * values, while size and title come from the context's window settings, not from the host.
 */
#include "shells/headless/shell_commands.hpp"

#include <functional>

#include "config/context.hpp"

namespace cv::headless {
namespace {

using WindowCommand = std::function<json(WindowHost&, const AppContext&)>;

// A command that changes the window and answers null.
WindowCommand act(std::function<void(WindowHost&)> f) {
  return [f = std::move(f)](WindowHost& host, const AppContext&) {
    f(host);
    return json(nullptr);
  };
}

// A command that answers a fixed value: the window is always where the page sees it.
WindowCommand fixed(json value) {
  return [value = std::move(value)](WindowHost&, const AppContext&) { return value; };
}

// The state is read, then set to its opposite, so two toggles return the window to where it
// started.
void toggle_maximize(WindowHost& host) { host.set_maximized(!host.maximized()); }

}  // namespace

shell::ShellCommandTable shell_commands(WindowHost& host) {
  // toggle_maximize and internal_toggle_maximize run the same function.
  const std::pair<const char*, WindowCommand> rows[] = {
      {"plugin:window|minimize", fixed(nullptr)},
      {"plugin:window|toggle_maximize", act(toggle_maximize)},
      {"plugin:window|internal_toggle_maximize", act(toggle_maximize)},
      {"plugin:window|close", act([](WindowHost& h) { h.close_window(); })},
      {"plugin:window|hide", act([](WindowHost& h) { h.set_visible(false); })},
      {"plugin:window|show", act([](WindowHost& h) { h.set_visible(true); })},
      {"plugin:window|set_focus", fixed(nullptr)},
      {"plugin:window|start_dragging", fixed(nullptr)},
      {"plugin:window|is_maximized",
       [](WindowHost& h, const AppContext&) { return json(h.maximized()); }},
      {"plugin:window|is_minimized", fixed(false)},
      {"plugin:window|is_visible",
       [](WindowHost& h, const AppContext&) { return json(h.visible()); }},
      {"plugin:window|is_focused", fixed(true)},
      {"plugin:window|inner_size",
       [](WindowHost&, const AppContext& c) {
         // The size comes from the configured window and does not change when the window is
         // maximized.
         return json{{"width", c.window.width}, {"height", c.window.height}};
       }},
      {"plugin:window|title",
       [](WindowHost&, const AppContext& c) { return json(c.window.title); }},
      {"plugin:window|scale_factor", fixed(1.0)},
  };
  shell::ShellCommandTable table;
  // Each row's command is copied into its own closure; the host is captured by reference, so it
  // must outlive the table.
  for (const auto& [name, command] : rows)
    table.emplace(name, shell::answer_now([&host, command = command](
                                              shell::ShellCommandCall& call) -> Result<json> {
                    return command(host, call.host.context);
                  }));
  return table;
}

}  // namespace cv::headless
