// The window shell of the desktop program: GTK 3 windows with a WebKitGTK view showing the
// embedded page, the page's call path into the core and the shell's own commands, events to
// the page, and the main loop.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "shell/built_app.hpp"
#include "shell/shell.hpp"
#include "shells/gtk/gobject_ptr.hpp"
#include "shells/gtk/page_channel.hpp"
#include "shells/gtk/shell_commands.hpp"

namespace cv::gtk {

class FileDialogs;
class FileDrops;
class ShellWindow;
class StatusTray;
struct WindowGeometry;

class GtkShell final : public shell::Shell, private gtk::ShellCommandHost {
 public:
  GtkShell();
  ~GtkShell() override;

  Status build(shell::AppDescription description,
               std::shared_ptr<const AppContext> context) override;
  // Opens the display, creates the window of the configuration, runs the setup hook and then
  // the loop until request_exit, the last window closing, SIGTERM or SIGINT (code 0).
  int run() override;

  void post_to_main(std::function<void()> fn) override;
  void emit(const std::string& event, const shell::JsonText& payload) override;

  bool has_window(std::string_view label) override;
  Status eval_script(std::string_view label, const std::string& script) override;
  Status add_document_script(std::string_view label, const std::string& script) override;
  Status show_window(std::string_view label) override;
  Status unminimize_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  Status create_tray(shell::TraySpec spec) override;
  bool tray_shown() override;
  void request_exit(int code) override;
  Status open_path(const std::filesystem::path& path) override;
  Status open_url(std::string_view url) override;
  Status reveal_path(const std::filesystem::path& path) override;

  // For tests: runs an async function body in the window's page (main thread) and answers
  // the JSON text of its result, or the script's error.
  void evaluate_for_test(std::string_view label, const std::string& body,
                         std::function<void(Result<std::string>)> done);

 private:
  struct Liveness {
    GtkShell* shell;
  };

  gtk::ShellWindow* find_window(std::string_view label) override;
  void close_window(gtk::ShellWindow& window) override;

  Status with_window(std::string_view label, void (*op)(GtkWindow*));
  bool close_requested(gtk::ShellWindow& window);
  void window_destroyed(gtk::ShellWindow& window);
  void page_call(gtk::ShellWindow& window, gtk::PageMessage message,
                 std::shared_ptr<gtk::PageReply> reply);
  void window_resized(const gtk::WindowGeometry& geometry);
  void open_windows();
  void finish();

  shell::BuiltApp built_;
  std::shared_ptr<Liveness> liveness_;
  gtk::GObjectPtr<WebKitWebContext> web_;
  std::map<std::string, std::unique_ptr<gtk::ShellWindow>, std::less<>> windows_;
  std::map<std::string, std::unique_ptr<gtk::FileDrops>, std::less<>> drops_;  // by window
  std::unique_ptr<gtk::FileDialogs> dialogs_;
  std::unique_ptr<gtk::StatusTray> tray_;
  gtk::GMainLoopPtr loop_;
  bool exit_requested_ = false;
  int exit_code_ = 0;
  gtk::SourceId sigterm_, sigint_;
};

}  // namespace cv::gtk
