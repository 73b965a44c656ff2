// The page's commands on the remote folder tree: list, search, mkdir, rename, delete.
#include "commands/command_bodies.hpp"
#include "service/remote_files.hpp"
#include "service/session.hpp"
#include "service/session_body.hpp"

namespace cv::service {

void register_file_commands(BodyTable& table) {
  table.add("list", on_session([](const ApiClient& c, const Args& a) {
              return list_answer(c, a.text("path"));
            }));
  table.add("search", on_session([](const ApiClient& c, const Args& a) {
              return search_entries(c, a.text("query"));
            }));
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

}  // namespace cv::service
