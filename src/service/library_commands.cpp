// The page's commands on pins, the trash and the service's background jobs.
#include "commands/command_bodies.hpp"
#include "service/library.hpp"
#include "service/session_body.hpp"

namespace cv::service {

void register_library_commands(BodyTable& table) {
  table.add("pins_get", on_session([](const ApiClient& c, const Args&) { return pins_get(c); }));
  table.add("pins_toggle", on_session([](const ApiClient& c, const Args& a) {
              return pins_toggle(c, a.text("path"), a.text("name"), a.text("kind"));
            }));
  table.add("pins_remove", on_session([](const ApiClient& c, const Args& a) {
              return pins_remove(c, a.list("paths"));
            }));
  table.add("pins_replace", on_session([](const ApiClient& c, const Args& a) {
              return pins_replace(c, a.value("pins"));
            }));
  table.add("trash_list",
            on_session([](const ApiClient& c, const Args&) { return trash_list(c); }));
  table.add("trash_count",
            on_session([](const ApiClient& c, const Args&) { return trash_count(c); }));
  table.add("trash_restore", on_session([](const ApiClient& c, const Args& a) {
              return trash_restore(c, a.text("path"));
            }));
  table.add("trash_restore_all",
            on_session([](const ApiClient& c, const Args&) { return trash_restore_all(c); }));
  table.add("trash_permanent", on_session([](const ApiClient& c, const Args& a) {
              return trash_permanent(c, a.text("path"), a.text("itemType"));
            }));
  table.add("trash_empty",
            on_session([](const ApiClient& c, const Args&) { return trash_empty(c); }));
  table.add("jobs_create", on_session([](const ApiClient& c, const Args& a) {
              return jobs_create(c, a.text("kind"), a.opt_value("payload"));
            }));
  table.add("jobs_get", on_session([](const ApiClient& c, const Args& a) {
              return jobs_get(c, a.text("id"));
            }));
}

}  // namespace cv::service
