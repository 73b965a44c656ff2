#include "app/run.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "app/setup.hpp"
#include "config/context.hpp"
#include "net/http_client.hpp"
#include "os/program_image.hpp"
#include "os/sys_error.hpp"
#include "os/task_pool.hpp"
#include "service/session.hpp"

namespace cv::app {

shell::AppDescription describe_application() {
  shell::AppDescription d;
  d.plugins = {"opener", "dialog", "autostart", "updater", "process"};
  d.setup = setup_tray_and_media;
  d.on_window_event = on_close_requested;
  d.command_handler = invoke_handler;
  return d;
}

void bind_application(shell::AppDescription& description, shell::Shell& shell,
                      std::shared_ptr<const AppContext> context) {
  auto state = make_app_state();
  description.saved_folders = std::shared_ptr<const os::SavedFolders>(state, &state->saved_folders);
  description.updater = std::shared_ptr<update::Updater>(state, &state->updater);
  description.app = std::make_shared<AppHandle>(&shell, std::move(context), std::move(state));
}

namespace {

struct ContextJob {
  std::shared_ptr<const AppContext> context;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  job->context = std::make_shared<const AppContext>(build_context());
  return nullptr;
}

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace

void run(std::unique_ptr<shell::Shell> shell) {
  os::tune_allocator();
  // A table that lacks a command or holds one twice is a fault of the build: refuse to start
  // rather than fail when the page first calls it.
  if (Status table = check_command_table(command_table()); !table)
    fatal("the command table is not whole: " + table.error());
  // The HTTP library is set up once for the process, before any thread of ours starts.
  if (Status http = net::init_http_library(); !http)
    fatal("unable to initialise the HTTP library: " + http.error());
  shell::AppDescription description = describe_application();

  // The context is built on a thread whose stack reservation is 8 MiB; the main thread waits.
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t{8} * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack: " + os::system_error_text(rc));
  pthread_setname_np(thread, "build-context");
  rc = pthread_join(thread, nullptr);
  if (rc != 0) fatal("failed to join the context thread: " + os::system_error_text(rc));

  bind_application(description, *shell, job.context);
  Status built = shell->build(std::move(description), std::move(job.context));
  if (!built) fatal("error while running application: " + built.error());
  int code = shell->run();
  if (os::restart_requested()) {
    shell.reset();  // the shell's clean-up before the new run
    std::fflush(stdout);
    if (auto st = os::restart_program(os::program_image()); !st)
      std::fprintf(stderr, "restart failed: %s\n", st.error().c_str());
  }
  std::fflush(stdout);
  std::_Exit(code);
}

}  // namespace cv::app
