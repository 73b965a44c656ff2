// The page's commands on the remote folder tree: list, search, mkdir, rename, delete.
#include "api.hpp"
#include "core/command_bodies.hpp"
#include "service/remote_files.hpp"

namespace cv {
namespace {

// A body that works on a copy of the current session; without one it answers
// current_session's text and sends nothing.
template <class Fn>
CommandBody on_session(Fn fn) {
  return [fn](App& app, const Args& args) -> CommandResult {
    auto client = current_session(app.state());
    if (!client) return std::move(client).take_error();
    Result<json> reply = fn(*client, args);
    if (!reply) return std::move(reply).take_error();
    return answer(*reply);
  };
}

}  // namespace

void register_file_commands(BodyTable& table) {
  table.add("list", on_session([](const ApiClient& c, const Args& a) { return list_folder(c, a.text("path")); }));
  table.add("search",
            on_session([](const ApiClient& c, const Args& a) { return search_entries(c, a.text("query")); }));
  table.add("mkdir", on_session([](const ApiClient& c, const Args& a) {
              return api_mkdir(c, a.text("path"), a.text("name"));
            }));
  table.add("rename", on_session([](const ApiClient& c, const Args& a) {
              return rename_item(c, a.text("path"), a.text("name"), a.text("kind"));
            }));
  table.add("delete", on_session([](const ApiClient& c, const Args& a) {
              return delete_item(c, a.text("path"), a.text("kind"), a.opt_u64("size"));
            }));
}

}  // namespace cv
