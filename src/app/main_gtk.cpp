// The desktop program: the core on the GTK window shell.
#include <pthread.h>

#include <memory>

#include "app/run.hpp"
#include "os/program_image.hpp"
#include "shells/gtk/gtk_shell.hpp"

int main(int argc, char** argv) {
  // On Linux the main thread's name is the process's: the system monitor and `ps` show it.
  pthread_setname_np(pthread_self(), "cindervale");
  (void)cv::os::remember_program_image(argc, argv);  // without it a restart reports its failure
  cv::app::run(std::make_unique<cv::gtk::GtkShell>());
}
