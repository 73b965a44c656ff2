/*
 * Sets up a temporary home so that text files, folders, https and mailto addresses all open with
 * one shell script, which appends its first argument to `log`: the script, two desktop entries
 * that run it, and a mimeapps.list that names those entries as the defaults.
 */
#include "support/default_handlers.hpp"

#include <string>

namespace cv::test {

namespace fs = std::filesystem;

void register_logging_handlers(const TempHome& home, const fs::path& log) {
  fs::path handler =
      home.write("bin/handler", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.string() + "'\n");
  // Without the execute bit, the desktop entries could not run the script.
  fs::permissions(handler, fs::perms::owner_all);
  home.write(home.data() / "applications" / "cv-files.desktop",
             "[Desktop Entry]\nType=Application\nName=Files\nExec=" + handler.string() +
                 " %f\nMimeType=text/plain;inode/directory;\n");
  home.write(home.data() / "applications" / "cv-urls.desktop",
             "[Desktop Entry]\nType=Application\nName=Urls\nExec=" + handler.string() +
                 " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n");
  home.write(home.config() / "mimeapps.list",
             "[Default Applications]\ntext/plain=cv-files.desktop\n"
             "inode/directory=cv-files.desktop\nx-scheme-handler/https=cv-urls.desktop\n"
             "x-scheme-handler/mailto=cv-urls.desktop\n");
}

}  // namespace cv::test
