// The bodies of the page's commands, registered by name by each subsystem.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "commands/app.hpp"
#include "commands/command_args.hpp"

namespace cv {

using CommandResult = Result<shell::JsonText>;
using CommandBody = std::function<CommandResult(App&, const Args&)>;

class BodyTable {
 public:
  void add(std::string name, CommandBody body) { bodies_[std::move(name)] = std::move(body); }
  const CommandBody* find(std::string_view name) const {
    auto it = bodies_.find(name);
    return it == bodies_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, CommandBody, std::less<>> bodies_;
};

// A body's answer from a JSON value, or from a value or its error.
using shell::as_answer;
using shell::to_json_text;

// Each subsystem registers the bodies it has built.
namespace settings {
void register_settings_commands(BodyTable& table);  // settings/settings_commands.cpp
}
namespace service {
void register_session_commands(BodyTable& table);   // service/session_commands.cpp
void register_file_commands(BodyTable& table);      // service/file_commands.cpp
void register_library_commands(
    BodyTable& table);  // service/library_commands.cpp (pins, trash, jobs)
}  // namespace service
namespace transfers {
void register_transfer_commands(BodyTable& table);  // transfers/transfer_commands.cpp
}
namespace previews {
void register_preview_commands(BodyTable& table);   // previews/preview_commands.cpp
}
namespace mount {
void register_mount_commands(BodyTable& table);     // mount/mount_commands.cpp
}

}  // namespace cv
