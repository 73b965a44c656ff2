// The headless shell of the development host: serves the embedded page over loopback HTTP and
// carries command calls (POST /invoke) and events (GET /events, server-sent events), so that a
// real browser drives the real core. Listens on 127.0.0.1 only; every call needs the token.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/shell.hpp"
#include "shell/updater_commands.hpp"

namespace cv::headless {

struct HeadlessOptions {
  int port = 0;       // 0: any free port
  std::string token;  // empty: a random one
  shell::UpdaterOverrides updater;
};

class HeadlessShell final : public shell::Shell {
 public:
  explicit HeadlessShell(HeadlessOptions options);
  ~HeadlessShell() override;

  Status build(shell::AppDescription description,
               std::shared_ptr<const AppContext> context) override;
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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cv::headless
