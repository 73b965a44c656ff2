// The page's transfer commands: upload and download, with their events through the shell.
#include "commands/command_bodies.hpp"
#include "transfers/download.hpp"
#include "transfers/upload.hpp"

namespace cv::transfers {

void register_transfer_commands(BodyTable& table) {
  table.add("upload", [](App& app, const Args& args) -> CommandResult {
    return as_answer(
        run_upload(app.state(), args.list("paths"), args.text("dir"), shell_sink(app)));
  });
  table.add("download", [](App& app, const Args& args) -> CommandResult {
    DownloadRequest request{args.text("path"),
                            args.text("name"),
                            args.text("dest"),
                            args.text("kind"),
                            args.opt_bool("unique").value_or(false),
                            args.opt_u64("fileIndex"),
                            args.opt_u64("fileCount")};
    auto written = download(app.state(), request, shell_sink(app));
    if (!written) return std::move(written).take_error();
    return to_json_text(json(*written));
  });
}

}  // namespace cv::transfers
