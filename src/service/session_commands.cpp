// The page's commands around the session: the three sign-ins, the restore at start, the
// sign-out and the usage meter.
#include "commands/command_bodies.hpp"
#include "service/session_restore.hpp"
#include "service/sign_in.hpp"

namespace cv::service {

void register_session_commands(BodyTable& table) {
  table.add("connect", [](App& app, const Args& a) {
    return as_answer(connect_with_token(app, a.text("serverUrl"), a.text("token")));
  });
  table.add("login_password", [](App& app, const Args& a) {
    return as_answer(login_with_password(app, a.text("serverUrl"), a.text("email"),
                                         a.text("password"), a.opt_text("code")));
  });
  table.add("login_org", [](App& app, const Args& a) {
    return as_answer(login_with_org(app, a.text("serverUrl"),
                                    Organisation{a.text("orgId"), a.text("userId")},
                                    a.text("password"), a.opt_text("code")));
  });
  table.add("auto_connect", [](App& app, const Args&) -> CommandResult {
    return to_json_text(auto_connect(app).value_or(json(nullptr)));
  });
  table.add("disconnect", [](App& app, const Args&) -> CommandResult {
    disconnect(app);
    return to_json_text(json(nullptr));
  });
  table.add("usage", [](App& app, const Args&) { return as_answer(usage(app.state())); });
}

}  // namespace cv::service
