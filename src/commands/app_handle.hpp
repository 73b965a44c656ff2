// The application's handle: what the setup hook, the listeners and every command body work
// with. The shared state's content belongs to the session (service/session.hpp); this layer only
// carries it.
#pragma once

#include <memory>
#include <utility>

#include "shell/shell.hpp"

namespace cv {

namespace service {
struct AppState;
}

class AppHandle {
 public:
  AppHandle(shell::Shell* shell, std::shared_ptr<const AppContext> context,
            std::shared_ptr<service::AppState> state)
      : shell_(shell), context_(std::move(context)), state_(std::move(state)) {}

  shell::Shell& shell() const { return *shell_; }
  const AppContext& context() const { return *context_; }
  service::AppState& state() const { return *state_; }

 private:
  shell::Shell* shell_;
  std::shared_ptr<const AppContext> context_;
  std::shared_ptr<service::AppState> state_;
};

}  // namespace cv
