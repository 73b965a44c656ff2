// The start-up benchmark's program: the desktop program as main_gtk.cpp builds it, whose shell
// prints "first-call <steady-clock nanoseconds> <command>" when the page's first command reaches
// the core, and "loop-busy" as loop_watch.hpp tells. Everything else is the GTK shell's,
// unchanged.
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "app/run.hpp"
#include "loop_watch.hpp"
#include "os/program_image.hpp"
#include "shells/gtk/gtk_shell.hpp"

namespace {

using cv::Status;
using cv::shell::AppDescription;

// Wraps a real GTK shell and hands every Shell call on to it unchanged. It adds only two things: a
// stamp at the first command in build, and the main-loop watch in run.
class FirstCallShell final : public cv::shell::Shell {
 public:
  // The command handler is wrapped before the description reaches inner_.build, so every command
  // the page sends passes through the stamp on its way to the original handler.
  Status build(AppDescription description, std::shared_ptr<const cv::AppContext> context) override {
    description.command_handler = [handler = std::move(description.command_handler)](
                                      cv::AppHandle& app, cv::shell::CommandCall& call) {
      // Static, so all copies of the lambda share one flag. The atomic exchange lets exactly one
      // call, the first to arrive on any thread, print the "first-call" line.
      static std::atomic<bool> seen{false};
      if (!seen.exchange(true)) {
        std::printf("first-call %lld %s\n", cv::bench::steady_nanoseconds(), call.name.c_str());
        std::fflush(stdout);
      }
      // Every call, the first included, still reaches the original handler, and its result is
      // returned as is, so the stamp changes nothing the page sees.
      return handler(app, call);
    };
    return inner_.build(std::move(description), std::move(context));
  }
  int run() override {
    // Must come before inner_.run starts the main loop, so that the high-priority idle source
    // marks the loop's first turn.
    cv::bench::watch_main_loop_start();
    return inner_.run();
  }
  void post_to_main(std::function<void()> fn) override { inner_.post_to_main(std::move(fn)); }
  void emit(const std::string& event, const cv::shell::JsonText& payload) override {
    inner_.emit(event, payload);
  }
  bool has_window(std::string_view label) override { return inner_.has_window(label); }
  Status eval_script(std::string_view label, const std::string& script) override {
    return inner_.eval_script(label, script);
  }
  Status add_document_script(std::string_view label, const std::string& script) override {
    return inner_.add_document_script(label, script);
  }
  Status show_window(std::string_view label) override { return inner_.show_window(label); }
  Status unminimize_window(std::string_view label) override {
    return inner_.unminimize_window(label);
  }
  Status focus_window(std::string_view label) override { return inner_.focus_window(label); }
  Status hide_window(std::string_view label) override { return inner_.hide_window(label); }
  Status create_tray(cv::shell::TraySpec spec) override {
    return inner_.create_tray(std::move(spec));
  }
  bool tray_shown() override { return inner_.tray_shown(); }
  void request_exit(int code) override { inner_.request_exit(code); }
  Status open_path(const std::filesystem::path& path) override { return inner_.open_path(path); }
  Status open_url(std::string_view url) override { return inner_.open_url(url); }
  Status reveal_path(const std::filesystem::path& path) override {
    return inner_.reveal_path(path);
  }

 private:
  // The shell that does all the work; this class owns it and holds no other state.
  cv::gtk::GtkShell inner_;
};

}  // namespace

int main(int argc, char** argv) {
  pthread_setname_np(pthread_self(), "cindervale");
  (void)cv::os::remember_program_image(argc, argv);
  // The shell is handed over as a unique_ptr, so run owns it from here on.
  cv::app::run(std::make_unique<FirstCallShell>());
}
