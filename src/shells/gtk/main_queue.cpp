#include "shells/gtk/main_queue.hpp"

#include <glib.h>

namespace cv::gtk {
namespace {

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_main(std::function<void()> fn) {
  // An idle source of default priority on the default context: thread-safe to attach, and it
  // wakes the loop.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(fn)), free_posted);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace cv::gtk
