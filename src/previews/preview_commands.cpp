/*
 * Builds the page's preview commands: each row names a command, its arguments and their kinds,
 * runs as a Task and points at a handler here. The handlers take the current session from the
 * application state and return its error when there is none. thumb and preview work through the
 * cache folders. open_file and reveal_file first look for the item's path in the mount and
 * otherwise fall back to a preview copy, then hand its absolute form to the shell. Answers are
 * JSON text, null where there is nothing more to return.
 */
#include "previews/preview_commands.hpp"

#include "mount/mounted_path.hpp"
#include "previews/cache_folders.hpp"
#include "previews/cache_key.hpp"
#include "previews/copy_fetch.hpp"
#include "previews/thumbnail.hpp"
#include "service/remote_files.hpp"
#include "util/utf8.hpp"

namespace cv::previews {
namespace {

// The native form of a path goes through to_valid_utf8 before it becomes a JSON string, so the
// answer stays valid text.
json local_path_text(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

// Once the session and the folder are known, a thumbnail that cannot be had answers null.
CommandResult thumb(AppHandle& app, const Args& args) {
  auto client = service::current_session(app.state());
  if (!client) return std::move(client).take_error();
  auto folder = thumb_folder(app);
  if (!folder) return std::move(folder).take_error();
  auto file = fetch_thumbnail(*client, *folder, args.text("path"), args.text("stamp"));
  // A missing session or folder is an error, but a thumbnail that could not be fetched is only
  // null, so the page keeps its icon.
  return to_json_text(file ? local_path_text(*file) : json(nullptr));
}

// The service's text preview for text kinds, else a local copy of the whole file.
CommandResult preview(AppHandle& app, const Args& args) {
  const std::string& path = args.text("path");
  auto client = service::current_session(app.state());
  if (!client) return std::move(client).take_error();
  // The extension alone picks the branch; the path is URL-encoded into the query, and the
  // service's JSON reply is passed on as the answer.
  if (is_text_kind(remote_extension(path))) {
    return as_answer(service::get_json(*client, "/api/view?path=" + net::url_encode(path)));
  }
  auto folder = preview_folder(app);
  if (!folder) return std::move(folder).take_error();
  auto copy = cached_download(*client, *folder, path, args.text("stamp"));
  if (!copy) return std::move(copy).take_error();
  return to_json_text(json{{"file", local_path_text(*copy)}});
}

CommandResult preview_prepare(AppHandle& app, const Args& args) {
  const auto& paths = args.list("paths");
  // An empty list answers null at once, with no session needed and no request sent.
  if (paths.empty()) return to_json_text(json(nullptr));
  auto client = service::current_session(app.state());
  if (!client) return std::move(client).take_error();
  auto reply = service::post_json(*client, "/api/preview-prepare", json{{"paths", paths}});
  if (!reply) return std::move(reply).take_error();
  // The reply's content is never used; only its success matters.
  return to_json_text(json(nullptr));
}

constexpr const char* kOpenFailed = "既定のアプリで開けませんでした: ";
constexpr const char* kRevealFailed = "エクスプローラーで開けませんでした: ";
constexpr const char* kFolderNeedsMount =
    "フォルダを開くには仮想ドライブをマウントしてください（設定 → 仮想ドライブ）";

// The item as the mount client shows it, else a preview copy (which needs the session).
Result<std::filesystem::path> local_item(AppHandle& app, const Args& args) {
  // A mounted path wins and needs no network; otherwise the preview copy is fetched with the path
  // and stamp.
  if (auto mounted = mount::mounted_local_path(app, args.text("path"))) return *mounted;
  return fetch_preview_copy(app, args.text("path"), args.text("stamp"));
}

// Hands the absolute form of `local` to the shell's opener; its failure after `prefix`.
CommandResult hand_to_opener(AppHandle& app, const std::filesystem::path& local, const char* prefix,
                             Status (shell::Shell::*act)(const std::filesystem::path&)) {
  std::error_code ec;
  // The error_code form does not throw; its message follows the prefix in the failure.
  std::filesystem::path absolute = std::filesystem::absolute(local, ec);
  if (ec) return fail(prefix + ec.message());
  // A pointer to a Shell member lets open_file and reveal_file share this code: open_path or
  // reveal_path.
  Status done = (app.shell().*act)(absolute);
  if (!done) return fail(prefix + done.error());
  return to_json_text(json(nullptr));
}

CommandResult open_file(AppHandle& app, const Args& args) {
  auto local = local_item(app, args);
  if (!local) return std::move(local).take_error();
  return hand_to_opener(app, *local, kOpenFailed, &shell::Shell::open_path);
}

// A folder exists locally only in the mount folder; a file may be a preview copy.
CommandResult reveal_file(AppHandle& app, const Args& args) {
  // Starts as a failure so that it can be assigned in the branches below; each branch either
  // replaces it or returns.
  Result<std::filesystem::path> local = fail("");
  if (auto mounted = mount::mounted_local_path(app, args.text("path")))
    local = *mounted;
  else if (args.opt_text("kind") == "folder")
    return fail(kFolderNeedsMount);
  else
    local = fetch_preview_copy(app, args.text("path"), args.text("stamp"));
  if (!local) return std::move(local).take_error();
  return hand_to_opener(app, *local, kRevealFailed, &shell::Shell::reveal_path);
}

}  // namespace

std::vector<CommandRow> preview_commands() {
  using K = ArgKind;
  using enum RunsOn;
  // Every command runs as a Task; reveal_file alone takes the optional "kind", and preview_prepare
  // takes a list of paths.
  return {
      {"thumb", {{"path", K::Path}, {"stamp", K::Text}}, Task, thumb},
      {"preview", {{"path", K::Path}, {"stamp", K::Text}}, Task, preview},
      {"preview_prepare", {{"paths", K::PathList}}, Task, preview_prepare},
      {"open_file", {{"path", K::Path}, {"stamp", K::Text}}, Task, open_file},
      {"reveal_file",
       {{"path", K::Path}, {"stamp", K::Text}, {"kind", K::OptText}},
       Task,
       reveal_file},
  };
}

}  // namespace cv::previews
