// The desktop program: the core on the GTK window shell.
#include <pthread.h>

#include <memory>

#include "lib.hpp"
#include "platform/gtk/gtk_shell.hpp"

int main() {
  pthread_setname_np(pthread_self(), "main");
  cv::run(std::make_unique<cv::GtkShell>());
}
