/*
 * Reads a dialog call's arguments into DialogOptions and shapes a dialog's result into its JSON
 * answer, with one error text for any malformed option.
 */
#include "shell/dialog_options.hpp"

#include <type_traits>

namespace cv::shell {
namespace {

constexpr const char* kBadOptions = "ダイアログの指定が正しくありません";

// Reads options[key] into `out` when it is there and not null; false when it has another type.
template <class T>
bool read_option(const json& options, const char* key, T& out) {
  auto it = options.find(key);
  // A missing or null option leaves out untouched, so it keeps its default from DialogOptions.
  if (it == options.end() || it->is_null()) return true;
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
  } else {
    // Every option that is not a bool is read as a string; a number, list or object is refused.
    if (!it->is_string()) return false;
  }
  out = it->get<T>();
  return true;
}

}  // namespace

json dialog_options_as_sent(const json& args) {
  if (!args.is_object()) return json::object();
  auto it = args.find("options");
  return it != args.end() && it->is_object() ? *it : json::object();
}

Result<DialogOptions> parse_dialog_options(const json& args) {
  DialogOptions out;
  // A call with no arguments at all (null) takes every default.
  if (args.is_null()) return out;
  if (!args.is_object()) return fail(kBadOptions);
  auto it = args.find("options");
  if (it == args.end() || it->is_null()) return out;
  const json& options = *it;
  if (!options.is_object() || !read_option(options, "title", out.title) ||
      !read_option(options, "multiple", out.multiple) ||
      !read_option(options, "directory", out.directory) ||
      !read_option(options, "defaultPath", out.default_path))
    return fail(kBadOptions);
  return out;
}

json dialog_answer(DialogKind kind, const DialogOptions& options, std::vector<std::string> paths) {
  if (paths.empty()) return nullptr;
  // multiple counts only for an open dialog; a save dialog, or an open one without multiple,
  // answers with the first path alone.
  if (kind == DialogKind::Open && options.multiple) return json(std::move(paths));
  return json(std::move(paths.front()));
}

}  // namespace cv::shell
