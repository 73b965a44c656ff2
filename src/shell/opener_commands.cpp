#include "shell/opener_commands.hpp"

#include <filesystem>
#include <memory>

#include "config/context.hpp"
#include "os/opener.hpp"
#include "os/task_pool.hpp"

namespace cv::shell {
namespace fs = std::filesystem;
namespace {

// The text argument `key` of the call, or nothing.
std::optional<std::string> text_arg(const ShellCommandCall& call, const char* key) {
  if (!call.args.is_object()) return std::nullopt;
  auto it = call.args.find(key);
  if (it == call.args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Error arg_error(const ShellCommandCall& call, const char* key, std::string_view cause) {
  return fail("invalid args `" + std::string(key) + "` for command `" +
              std::string(call.name.substr(call.name.find('|') + 1)) + "`: " + std::string(cause));
}

using Admission = std::function<Status(const ShellHost&, const std::string&)>;
using Action = std::function<Status(Shell&, const std::string&)>;

// A row that checks its one text argument on a local task's thread (the checks read the disk),
// then runs the shell's opener there.
ShellCommand opener_row(const char* key, Admission admit, Action act) {
  return [key, admit = std::move(admit), act = std::move(act)](ShellCommandCall& call) {
    auto value = text_arg(call, key);
    if (!value) return call.reply(arg_error(call, key, "a text is required"));
    // The opener would read the name only up to a NUL: another file than the one admitted.
    if (value->find('\0') != std::string::npos)
      return call.reply(arg_error(call, key, "a text without U+0000 is required"));
    const ShellHost* host = &call.host;  // lives as long as the shell
    auto reply = std::make_shared<ReplyFn>(call.reply);
    Status started = os::spawn_local_task([host, admit, act, value = std::move(*value), reply] {
      Status done = admit(*host, value);
      if (done) done = act(host->shell, value);
      if (!done) return (*reply)(std::move(done).take_error());
      (*reply)(JsonText{"null"});
    });
    if (!started) (*reply)(std::move(started).take_error());
  };
}

Status admit_open_path(const ShellHost& host, const std::string& path) {
  if (host.saved_folders.admits(fs::path(path))) return ok_status();
  return fail("not allowed to open path " + path);
}

Status admit_reveal(const ShellHost& host, const std::string& path) {
  if (host.saved_folders.admits_item(fs::path(path))) return ok_status();
  return fail("not allowed to reveal path " + path);
}

Status admit_url(const ShellHost& host, const std::string& url) {
  if (opener_allows(host.context, url) && os::url_in_opener_scope(url)) return ok_status();
  return fail("not allowed to open url " + url);
}

}  // namespace

ShellCommandTable opener_commands() {
  ShellCommandTable table;
  table.emplace("plugin:opener|open_path",
                opener_row("path", admit_open_path,
                           [](Shell& s, const std::string& p) { return s.open_path(p); }));
  table.emplace(
      "plugin:opener|open_url",
      opener_row("url", admit_url, [](Shell& s, const std::string& u) { return s.open_url(u); }));
  table.emplace("plugin:opener|reveal_item_in_dir",
                opener_row("path", admit_reveal,
                           [](Shell& s, const std::string& p) { return s.reveal_path(p); }));
  return table;
}

}  // namespace cv::shell
