// The window shell as the core sees it. Two implementations: the GTK shell of the desktop
// program (shells/gtk) and the headless shell of the development host (shells/headless).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace cv {

struct AppContext;
// The application's handle (commands/app_handle.hpp). The shell keeps it and hands it back to the
// application's hooks; it never looks inside.
class AppHandle;

}  // namespace cv

namespace cv::os {
class SavedFolders;
}

namespace cv::update {
class Updater;
}

namespace cv::shell {

// Compact JSON text of one answer or event payload.
struct JsonText {
  std::string text;
};

// The compact JSON text of a value (json or ordered_json).
template <class J>
JsonText to_json_text(const J& value) {
  return JsonText{compact(value)};
}

// The answer of a call: its value as compact JSON text, or its error.
inline Result<JsonText> as_answer(Result<json> value) {
  if (!value) return std::move(value).take_error();
  return to_json_text(*value);
}

// The answer of one page call: the JSON text of its value, or its error text. It may be called
// from any thread, exactly once.
using ReplyFn = std::function<void(Result<JsonText>)>;

// One call of a command of the application: its name and its argument object as JSON text.
struct CommandCall {
  std::string name;
  std::string args_json;
  ReplyFn reply;
};

enum class WindowEventKind { CloseRequested, Other };

struct WindowEvent {
  std::string label;
  WindowEventKind kind = WindowEventKind::Other;
  bool prevent_close = false;  // set by the listener to keep the window open
};

// What `run` hands to the shell, in the order of registration.
struct AppDescription {
  std::vector<std::string> plugins;
  std::shared_ptr<AppHandle> app;                         // given to every hook below
  std::shared_ptr<const os::SavedFolders> saved_folders;  // what the opener's rows may open
  std::shared_ptr<update::Updater> updater;               // what the updater's rows work with
  std::function<Status(AppHandle&)> setup;
  std::function<void(AppHandle&, WindowEvent&)> on_window_event;
  std::function<bool(AppHandle&, CommandCall&)> command_handler;  // false: not handled
};

struct TrayItem {
  std::string id;  // empty for a separator
  std::string text;
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::vector<TrayItem> menu;
  std::function<void(AppHandle&, const std::string& item_id)> on_menu;
  std::function<void(AppHandle&)> on_left_click;  // a released left click on the icon
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Main thread, before the loop: builds the application from its description and context.
  virtual Status build(AppDescription description, std::shared_ptr<const AppContext> context) = 0;
  // Runs the event loop: creates the configured windows, runs the setup hook, then handles
  // events until exit. Answers the exit code.
  virtual int run() = 0;

  // Any thread.
  virtual void post_to_main(std::function<void()> fn) = 0;
  virtual void emit(const std::string& event, const JsonText& payload) = 0;  // every window

  // Main thread.
  virtual bool has_window(std::string_view label) = 0;
  virtual Status eval_script(std::string_view label, const std::string& script) = 0;
  // Runs the script at the start of every later document of the window (top frame only),
  // before the page's own scripts: what a page loaded again must find.
  virtual Status add_document_script(std::string_view label, const std::string& script) = 0;
  virtual Status show_window(std::string_view label) = 0;
  virtual Status unminimize_window(std::string_view label) = 0;
  virtual Status focus_window(std::string_view label) = 0;
  virtual Status hide_window(std::string_view label) = 0;
  virtual Status create_tray(TraySpec spec) = 0;
  // Whether a tray host shows the tray's icon now, so that a hidden window can be found again.
  virtual bool tray_shown() = 0;
  virtual void request_exit(int code) = 0;

  // The desktop's opener. Any thread but the main one: each may wait on a process start or the
  // session bus. The headless shell records the calls and starts no application.
  virtual Status open_path(const std::filesystem::path& path) = 0;
  virtual Status open_url(std::string_view url) = 0;
  virtual Status reveal_path(const std::filesystem::path& path) = 0;
};

}  // namespace cv::shell
