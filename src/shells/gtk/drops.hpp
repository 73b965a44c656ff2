// Files and folders dropped on a window from another program: the web view's drag-and-drop
// becomes the page's "window-drag-drop" event (enter and drop with the local paths, over, leave).
// Only drags from outside that offer a URI list are taken; the rest, the page's own drags
// among them, stay the web view's. A taken drop never reaches the web view, so it never
// navigates to the dropped file.
#pragma once

#include <deque>
#include <functional>

#include "shell/drop_event.hpp"
#include "shells/gtk/gobject_ptr.hpp"

namespace cv::gtk {

class FileDrops {
 public:
  using Sink = std::function<void(const shell::DropEvent&)>;

  FileDrops(WebKitWebView* view, Sink sink);
  ~FileDrops();
  FileDrops(const FileDrops&) = delete;
  FileDrops& operator=(const FileDrops&) = delete;

 private:
  enum class Wanted { Enter, Drop };

  bool takes(GdkDragContext* context) const;
  void begin(GdkDragContext* context);
  void end();
  void send(shell::DropStage stage, std::vector<std::string> paths = {});

  static gboolean on_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer);
  static void on_leave(GtkWidget*, GdkDragContext*, guint time, gpointer);
  static gboolean on_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer);
  static void on_data(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* data,
                      guint info, guint time, gpointer);

  GObjectPtr<GtkWidget> view_;
  Sink sink_;
  GObjectPtr<GdkDragContext> drag_;  // the drag being taken, or none
  std::deque<Wanted> wanted_;        // what each data request of the drag is for, in order
  bool entered_ = false;             // the page has its enter
  shell::DropPoint position_;
  SourceId pending_leave_;  // GTK reports a leave before every drop: sent only if none follows
};

}  // namespace cv::gtk
