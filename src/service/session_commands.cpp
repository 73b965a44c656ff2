/*
 * Lists the page's session commands as rows of a name, typed arguments, where each runs and a
 * body; each body reads its arguments by name, calls the sign-in or restore function, and passes
 * its Result through as_answer or writes the JSON text itself.
 */
#include "service/session_commands.hpp"

#include "service/session_restore.hpp"
#include "service/sign_in.hpp"

namespace cv::service {

std::vector<CommandRow> session_commands() {
  using K = ArgKind;
  using enum RunsOn;
  return {
      {"connect",
       {{"serverUrl", K::Text}, {"token", K::Text}},
       Task,
       [](AppHandle& app, const Args& a) {
         return as_answer(connect_with_token(app, a.text("serverUrl"), a.text("token")));
       }},
      {"login_password",
       {{"serverUrl", K::Text}, {"email", K::Text}, {"password", K::Text}, {"code", K::OptText}},
       Task,
       [](AppHandle& app, const Args& a) {
         return as_answer(login_with_password(app, a.text("serverUrl"), a.text("email"),
                                              a.text("password"), a.opt_text("code")));
       }},
      {"login_org",
       {{"serverUrl", K::Text},
        {"orgId", K::Text},
        {"userId", K::Text},
        {"password", K::Text},
        {"code", K::OptText}},
       Task,
       [](AppHandle& app, const Args& a) {
         return as_answer(login_with_org(app, a.text("serverUrl"),
                                         Organisation{a.text("orgId"), a.text("userId")},
                                         a.text("password"), a.opt_text("code")));
       }},
      {"auto_connect",
       {},
       Task,
       [](AppHandle& app, const Args&) -> CommandResult {
         // auto_connect has no error text to pass on: no stored credential, a failed client or a
         // failed probe all answer null instead of an error.
         return to_json_text(auto_connect(app).value_or(json(nullptr)));
       }},
      {"disconnect",
       {},
       Task,
       [](AppHandle& app, const Args&) -> CommandResult {
         // Sign-out reports no failure, so this command always answers null once it returns.
         disconnect(app);
         return to_json_text(json(nullptr));
       }},
      {"usage",
       {},
       Task,
       [](AppHandle& app, const Args&) { return as_answer(usage(app.state())); }},
  };
}

}  // namespace cv::service
