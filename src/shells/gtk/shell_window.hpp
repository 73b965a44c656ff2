// One window of the shell: a frameless-capable GTK window holding the web view that shows the
// page, with the page's call path, its navigation rules and the state the window commands read.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shells/gtk/gobject_ptr.hpp"
#include "shells/gtk/page_channel.hpp"
#include "util/result.hpp"

namespace cv {
struct AppContext;
struct WindowConfig;
}  // namespace cv

namespace cv::gtk {

struct WindowGeometry {
  bool maximized = false;
  int width = 0, height = 0;  // inner size in device pixels
  bool operator==(const WindowGeometry&) const = default;
};

class ShellWindow;

// What the window reports to its owner, on the main thread.
struct WindowEvents {
  std::function<bool(ShellWindow&)> close_requested;  // true: keep the window open
  std::function<void(ShellWindow&)> destroyed;
  std::function<void(ShellWindow&, PageMessage, std::shared_ptr<PageReply>)> page_call;
  std::function<void(ShellWindow&, const WindowGeometry&)> resized;  // size or maximized changed
};

class ShellWindow {
 public:
  ShellWindow(const WindowConfig& config, const AppContext& context, WebKitWebContext* web,
              WindowEvents events);
  ~ShellWindow();
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  const std::string& label() const { return label_; }
  bool alive() const { return alive_; }
  GtkWindow* window() const { return GTK_WINDOW(window_.get()); }
  WebKitWebView* view() const { return WEBKIT_WEB_VIEW(view_.get()); }

  // Starts loading the page and shows the window.
  void open(const std::string& url);
  // Runs a script in the page; scripts given before the page's document exists wait for it.
  void eval(const std::string& script);
  // Runs a script at the start of every later document, in the top frame only.
  void add_document_script(const std::string& script);
  // Runs an async function body in the page and answers its result as JSON text.
  void call_async(const std::string& body, std::function<void(Result<std::string>)> done);

  bool is_minimized() const { return iconified_; }
  WindowGeometry geometry() const;
  // Moves the window with the pointer, from the button press the page's drag began with.
  // False when no button is held on the view.
  bool begin_move_drag();
  void close();  // destroys the window without asking

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type, gpointer self);
  static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  void geometry_may_have_changed();

  std::string label_;
  WindowEvents events_;
  GObjectPtr<GtkWidget> window_;
  GObjectPtr<GtkWidget> view_;
  std::unique_ptr<PageChannel> channel_;
  bool alive_ = true;
  bool iconified_ = false;
  bool committed_ = false;  // the page's document exists
  std::vector<std::string> pending_scripts_;
  GdkEventPtr last_press_;
  bool pressed_ = false;
  WindowGeometry reported_;
  SourceId geometry_check_;
};

}  // namespace cv::gtk
