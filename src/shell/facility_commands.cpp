/*
 * Builds the shell command rows for starting at login and for the process's exit and restart. The
 * autostart rows answer at once through answer_now. They take the program path from
 * os::program_image and the identifier and product name from the host's context. The process rows
 * reply before they ask the shell to exit, so the page's call is settled while its window still
 * exists.
 */
#include "shell/facility_commands.hpp"

#include <limits>

#include "config/context.hpp"
#include "os/autostart.hpp"
#include "os/program_image.hpp"

namespace cv::shell {
namespace {

// The running program's absolute path, as read at start.
Result<std::filesystem::path> own_program() {
  const auto& path = os::program_image().path;
  if (path.empty()) return fail("プログラムのパスが分かりません");
  return path;
}

// Turns a Status into an answer: its error, or JSON null, which resolves the page's call with no
// value.
Result<json> null_or_error(Status status) {
  if (!status) return std::move(status).take_error();
  return json(nullptr);
}

}  // namespace

ShellCommandTable autostart_commands() {
  return {
      {"plugin:autostart|is_enabled", answer_now([](ShellCommandCall& c) -> Result<json> {
         auto program = own_program();
         // A missing program path answers false rather than an error, because && skips the
         // autostart query.
         return json(program && os::autostart_enabled(c.host.context.identifier, *program));
       })},
      {"plugin:autostart|enable", answer_now([](ShellCommandCall& c) -> Result<json> {
         auto program = own_program();
         if (!program) return std::move(program).take_error();
         const AppContext& context = c.host.context;
         return null_or_error(
             os::enable_autostart(context.identifier, context.product_name, *program));
       })},
      {"plugin:autostart|disable", answer_now([](ShellCommandCall& c) -> Result<json> {
         return null_or_error(os::disable_autostart(c.host.context.identifier));
       })},
  };
}

Result<int> exit_code_argument(const json& args) {
  // Absent arguments, a missing key and a null code all mean 0; for example {} or {"code": null}
  // exits with 0.
  if (!args.is_object() || !args.contains("code") || args["code"].is_null()) return 0;
  const json& code = args["code"];
  if (code.is_number_integer()) {
    auto value = code.get<int64_t>();
    // Only JSON integers within int pass; 3.5 or 3000000000 falls through to the error.
    if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
      return static_cast<int>(value);
  }
  return fail("code は整数でなければなりません");
}

ShellCommandTable process_commands() {
  return {
      // Answered first: the page's call is settled before its window goes.
      {"plugin:process|exit",
       [](ShellCommandCall& c) {
         auto code = exit_code_argument(c.args);
         if (!code) return c.reply(std::move(code).take_error());
         c.reply(JsonText{"null"});
         c.host.shell.request_exit(*code);
       }},
      {"plugin:process|restart",
       [](ShellCommandCall& c) {
         // The same path check as own_program; when it fails, the call answers an error and the
         // process keeps running.
         if (os::program_image().path.empty())
           return c.reply(fail("プログラムのパスが分かりません"));
         c.reply(JsonText{"null"});
         // The restart is requested before the loop is told to end with code 0.
         os::request_restart();
         c.host.shell.request_exit(0);
       }},
  };
}

}  // namespace cv::shell
