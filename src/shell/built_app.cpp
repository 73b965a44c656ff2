/*
 * Assembles a BuiltApp: refuses a missing context, adds the opener's rows to the shell's own,
 * builds the page router from them and passes any router failure on.
 */
#include "shell/built_app.hpp"

#include "shell/opener_commands.hpp"

namespace cv::shell {

Result<BuiltApp> build_app(Shell& shell, AppDescription description,
                           std::shared_ptr<const AppContext> context,
                           ShellCommandTable shell_rows) {
  if (!context) return fail("no application context");
  shell_rows.merge(opener_commands());
  auto router = make_page_router(shell, *context, description, std::move(shell_rows));
  if (!router) return std::move(router).take_error();
  return BuiltApp{std::move(description), std::move(context), std::move(*router)};
}

}  // namespace cv::shell
