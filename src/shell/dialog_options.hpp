// What the page asks of a native open or save dialog ({options: {title, multiple, directory,
// defaultPath}}), read alike by both shells, and the one text for a second dialog while one is
// open.
#pragma once

#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace cv::shell {

enum class DialogKind { Open, Save };

struct DialogOptions {
  std::string title;         // empty: the shell's own title
  bool multiple = false;     // open: several items
  bool directory = false;    // open: folders, not files
  std::string default_path;  // empty: none; a folder, a file name, or a folder and a name
};

// The call's arguments; a missing or null option takes its default, a value of another type is
// refused.
Result<DialogOptions> parse_dialog_options(const json& args);

// The call's "options" object as sent, for a record of the call ({} when absent).
json dialog_options_as_sent(const json& args);

// The answer of a dialog: null when nothing was chosen, the one path as text, or, for an open
// dialog with `multiple`, the list of paths.
json dialog_answer(DialogKind kind, const DialogOptions& options, std::vector<std::string> paths);

inline constexpr const char* kDialogBusy = "ダイアログはすでに開いています";

}  // namespace cv::shell
