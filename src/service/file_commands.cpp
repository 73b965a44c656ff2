/*
 * Builds the table of file commands: list, search, mkdir, rename and delete. Each row runs as a
 * Task, and on_session wraps its lambda, which calls one remote-file function with the current
 * client and the arguments.
 */
#include "service/file_commands.hpp"

#include "service/remote_files.hpp"
#include "service/session.hpp"
#include "service/session_body.hpp"

namespace cv::service {

std::vector<CommandRow> file_commands() {
  using K = ArgKind;
  using enum RunsOn;
  return {
      {"list", {{"path", K::Path}}, Task, on_session([](const ApiClient& c, const Args& a) {
         return list_answer(c, a.text("path"));
       })},
      {"search", {{"query", K::Text}}, Task, on_session([](const ApiClient& c, const Args& a) {
         return search_entries(c, a.text("query"));
       })},
      {"mkdir",
       {{"path", K::Path}, {"name", K::Path}},
       Task,
       on_session([](const ApiClient& c, const Args& a) {
         return api_mkdir(c, a.text("path"), a.text("name"));
       })},
      {"rename",
       {{"path", K::Path}, {"name", K::Path}, {"kind", K::Text}},
       Task,
       on_session([](const ApiClient& c, const Args& a) {
         return rename_item(c, a.text("path"), a.text("name"), a.text("kind"));
       })},
      {"delete",
       {{"path", K::Path}, {"kind", K::Text}, {"size", K::OptU64}},
       Task,
       on_session([](const ApiClient& c, const Args& a) {
         // "size" is an optional number, passed on as opt_u64 gives it, possibly empty.
         return delete_item(c, a.text("path"), a.text("kind"), a.opt_u64("size"));
       })},
  };
}

}  // namespace cv::service
