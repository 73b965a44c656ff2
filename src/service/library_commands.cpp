/*
 * Lists the page's pin, trash and job commands as rows. Each row holds a command name, the
 * arguments it takes with their kinds, Task as where it runs, and a handler given to on_session.
 * That handler calls the matching library function with the ApiClient and the named arguments. An
 * empty argument list means the command takes none, and each handler returns the service's reply
 * from library.cpp as its result.
 */
#include "service/library_commands.hpp"

#include "service/library.hpp"
#include "service/session_body.hpp"

namespace cv::service {

std::vector<CommandRow> library_commands() {
  using K = ArgKind;
  using enum RunsOn;
  return {
      {"pins_get", {}, Task, on_session([](const ApiClient& c, const Args&) {
         return pins_get(c);
       })},
      {"pins_toggle",
       {{"path", K::Path}, {"name", K::Path}, {"kind", K::Text}},
       Task,
       on_session([](const ApiClient& c, const Args& a) {
         // "name" is declared with the Path kind, like "path"; both of them, and "kind", are read
         // with text.
         return pins_toggle(c, a.text("path"), a.text("name"), a.text("kind"));
       })},
      {"pins_remove",
       {{"paths", K::PathList}},
       Task,
       on_session(
           [](const ApiClient& c, const Args& a) { return pins_remove(c, a.list("paths")); })},
      {"pins_replace", {{"pins", K::Json}}, Task, on_session([](const ApiClient& c, const Args& a) {
         return pins_replace(c, a.value("pins"));
       })},
      {"trash_list", {}, Task, on_session([](const ApiClient& c, const Args&) {
         return trash_list(c);
       })},
      {"trash_count", {}, Task, on_session([](const ApiClient& c, const Args&) {
         return trash_count(c);
       })},
      {"trash_restore",
       {{"path", K::Path}},
       Task,
       on_session(
           [](const ApiClient& c, const Args& a) { return trash_restore(c, a.text("path")); })},
      {"trash_restore_all", {}, Task, on_session([](const ApiClient& c, const Args&) {
         return trash_restore_all(c);
       })},
      {"trash_permanent",
       {{"path", K::Path}, {"itemType", K::Text}},
       Task,
       on_session([](const ApiClient& c, const Args& a) {
         // The page's "itemType" argument goes out as the "type" member of the request body.
         return trash_permanent(c, a.text("path"), a.text("itemType"));
       })},
      {"trash_empty", {}, Task, on_session([](const ApiClient& c, const Args&) {
         return trash_empty(c);
       })},
      {"jobs_create",
       {{"kind", K::Text}, {"payload", K::OptJson}},
       Task,
       on_session([](const ApiClient& c, const Args& a) {
         // An omitted payload comes as an empty optional, and job_body then sends only the kind.
         return jobs_create(c, a.text("kind"), a.opt_value("payload"));
       })},
      {"jobs_get", {{"id", K::Text}}, Task, on_session([](const ApiClient& c, const Args& a) {
         return jobs_get(c, a.text("id"));
       })},
  };
}

}  // namespace cv::service
