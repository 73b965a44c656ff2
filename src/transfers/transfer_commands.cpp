/*
 * Lists the upload and download commands with their argument names and kinds, both run as tasks,
 * and maps each command's arguments onto its function.
 */
#include "transfers/transfer_commands.hpp"

#include "transfers/download.hpp"
#include "transfers/upload.hpp"

namespace cv::transfers {

std::vector<CommandRow> transfer_commands() {
  using K = ArgKind;
  return {
      {"upload",
       {{"paths", K::PathList}, {"dir", K::Path}},
       RunsOn::Task,
       [](AppHandle& app, const Args& args) -> CommandResult {
         // The result of run_upload becomes the command's answer through as_answer.
         return as_answer(
             run_upload(app.state(), args.list("paths"), args.text("dir"), shell_sink(app)));
       }},
      {"download",
       {{"path", K::Path},
        {"name", K::Path},
        {"dest", K::Path},
        {"kind", K::Text},
        {"unique", K::OptBool},
        {"fileIndex", K::OptU64},
        {"fileCount", K::OptU64}},
       RunsOn::Task,
       [](AppHandle& app, const Args& args) -> CommandResult {
         // The fields follow DownloadRequest's order: path, name, dest, kind, unique, file_index,
         // file_count. A missing "unique" counts as false.
         DownloadRequest request{args.text("path"),
                                 args.text("name"),
                                 args.text("dest"),
                                 args.text("kind"),
                                 args.opt_bool("unique").value_or(false),
                                 args.opt_u64("fileIndex"),
                                 args.opt_u64("fileCount")};
         auto written = download(app.state(), request, shell_sink(app));
         if (!written) return std::move(written).take_error();
         // The answer is the written local path, as JSON text.
         return to_json_text(json(*written));
       }},
  };
}

}  // namespace cv::transfers
