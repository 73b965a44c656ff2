// The native open and save dialogs of the page (plugin:dialog|open and |save): a
// GtkFileChooserNative, so that a desktop with file-chooser portals shows its own, modal and
// transient for the calling window. One dialog at a time per window; the call is answered from
// the dialog's response, never by waiting in the loop.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "shell/dialog_options.hpp"
#include "shells/gtk/shell_commands.hpp"

namespace cv::gtk {

class FileDialogs {
 public:
  explicit FileDialogs(ShellCommandHost& host);
  FileDialogs(const FileDialogs&) = delete;
  FileDialogs& operator=(const FileDialogs&) = delete;
  ~FileDialogs();  // dialogs still open are closed and their calls answered null

  shell::ShellCommandTable commands();

 private:
  struct Open;
  void show(shell::DialogKind kind, shell::ShellCommandCall& call);
  void finish(const std::string& label, int response);

  ShellCommandHost& host_;
  std::map<std::string, std::unique_ptr<Open>, std::less<>> open_;  // by window label
};

}  // namespace cv::gtk
