#include "shells/gtk/drops.hpp"

#include <string>
#include <vector>

namespace cv::gtk {
namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// The local paths of a URI list: file: URIs of this host, turned into file names by GLib;
// every other URI is left out.
std::vector<std::string> local_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return paths;
  for (gchar** uri = uris; *uri; ++uri) {
    gchar* host = nullptr;
    GCharPtr name(g_filename_from_uri(*uri, &host, nullptr));
    GCharPtr host_owner(host);
    const bool local = !host || g_ascii_strcasecmp(host, "localhost") == 0 ||
                       g_ascii_strcasecmp(host, g_get_host_name()) == 0;
    if (name && local && g_path_is_absolute(name.get())) paths.emplace_back(name.get());
  }
  g_strfreev(uris);
  return paths;
}

// Copies when the source allows it (the page uploads the files), else what the source suggests.
GdkDragAction action_for(GdkDragContext* context) {
  if (gdk_drag_context_get_actions(context) & GDK_ACTION_COPY) return GDK_ACTION_COPY;
  return gdk_drag_context_get_suggested_action(context);
}

}  // namespace

FileDrops::FileDrops(WebKitWebView* view, Sink sink)
    : view_(GObjectPtr<GtkWidget>::retain(GTK_WIDGET(view))), sink_(std::move(sink)) {
  // Before the web view's own handlers, which a taken drag never reaches.
  g_signal_connect(view_.get(), "drag-motion", G_CALLBACK(on_motion), this);
  g_signal_connect(view_.get(), "drag-leave", G_CALLBACK(on_leave), this);
  g_signal_connect(view_.get(), "drag-drop", G_CALLBACK(on_drop), this);
  g_signal_connect(view_.get(), "drag-data-received", G_CALLBACK(on_data), this);
}

FileDrops::~FileDrops() { g_signal_handlers_disconnect_by_data(view_.get(), this); }

// A drag from another program that offers a URI list. A drag that began in this program (the
// page's own drag of a link or an image) is the web view's.
bool FileDrops::takes(GdkDragContext* context) const {
  if (drag_.get() == context) return true;
  if (gtk_drag_get_source_widget(context)) return false;
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  GdkAtom found = gtk_drag_dest_find_target(view_.get(), context, targets);
  gtk_target_list_unref(targets);
  return found == uri_list_atom();
}

void FileDrops::begin(GdkDragContext* context) {
  end();
  drag_ = GObjectPtr<GdkDragContext>::retain(context);
}

void FileDrops::end() {
  pending_leave_.reset();
  drag_.reset();
  wanted_.clear();
  entered_ = false;
}

void FileDrops::send(shell::DropStage stage, std::vector<std::string> paths) {
  sink_(shell::DropEvent{stage, std::move(paths), position_});
}

gboolean FileDrops::on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                              guint time, gpointer self) {
  auto* d = static_cast<FileDrops*>(self);
  if (!d->takes(context)) return FALSE;
  d->position_ = {static_cast<double>(x), static_cast<double>(y)};
  if (d->drag_.get() != context) {
    // The enter goes to the page once the paths are read.
    d->begin(context);
    d->wanted_.push_back(Wanted::Enter);
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
  } else {
    d->pending_leave_.reset();  // back in before the leave was sent: the drag goes on
    if (d->entered_) d->send(shell::DropStage::Over);
  }
  gdk_drag_status(context, action_for(context), time);
  return TRUE;
}

void FileDrops::on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer self) {
  auto* d = static_cast<FileDrops*>(self);
  if (d->drag_.get() != context) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  d->pending_leave_ = SourceId(g_idle_add(
      [](gpointer self) -> gboolean {
        auto* d = static_cast<FileDrops*>(self);
        d->pending_leave_.forget();
        const bool entered = d->entered_;
        d->end();
        if (entered) d->sink_(shell::DropEvent{shell::DropStage::Leave, {}, {}});
        return G_SOURCE_REMOVE;
      },
      d));
}

gboolean FileDrops::on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                            gpointer self) {
  auto* d = static_cast<FileDrops*>(self);
  if (!d->takes(context)) return FALSE;
  if (d->drag_.get() != context) d->begin(context);
  d->pending_leave_.reset();
  d->position_ = {static_cast<double>(x), static_cast<double>(y)};
  d->wanted_.push_back(Wanted::Drop);
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void FileDrops::on_data(GtkWidget* widget, GdkDragContext* context, gint, gint,
                        GtkSelectionData* data, guint, guint time, gpointer self) {
  auto* d = static_cast<FileDrops*>(self);
  if (d->drag_.get() != context || d->wanted_.empty()) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const Wanted wanted = d->wanted_.front();
  d->wanted_.pop_front();
  std::vector<std::string> paths = local_paths(data);
  if (wanted == Wanted::Enter) {
    d->entered_ = true;
    d->send(shell::DropStage::Enter, std::move(paths));
    return;
  }
  const bool any = !paths.empty();
  if (!d->entered_) d->send(shell::DropStage::Enter, paths);
  d->send(shell::DropStage::Drop, std::move(paths));
  d->end();
  gtk_drag_finish(context, any, FALSE, time);
}

}  // namespace cv::gtk
