// The page's preview commands: thumb, preview and preview_prepare.
#include "core/command_bodies.hpp"
#include "previews/cache_folders.hpp"
#include "previews/cache_key.hpp"
#include "previews/copy_fetch.hpp"
#include "previews/thumbnail.hpp"
#include "service/remote_files.hpp"
#include "util/utf8.hpp"

namespace cv {
namespace {

json local_path_text(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

// Once the session and the folder are known, a thumbnail that cannot be had answers null.
CommandResult thumb(App& app, const Args& args) {
  auto client = current_session(app.state());
  if (!client) return std::move(client).take_error();
  auto folder = thumb_folder(app);
  if (!folder) return std::move(folder).take_error();
  auto file = fetch_thumbnail(*client, *folder, args.text("path"), args.text("stamp"));
  return answer(file ? local_path_text(*file) : json(nullptr));
}

// The service's text preview for text kinds, else a local copy of the whole file.
CommandResult preview(App& app, const Args& args) {
  const std::string& path = args.text("path");
  auto client = current_session(app.state());
  if (!client) return std::move(client).take_error();
  if (is_text_kind(remote_extension(path))) {
    auto value = get_json(*client, "/api/view?path=" + url_encode(path));
    if (!value) return std::move(value).take_error();
    return answer(*value);
  }
  auto folder = preview_folder(app);
  if (!folder) return std::move(folder).take_error();
  auto copy = cached_download(*client, *folder, path, args.text("stamp"));
  if (!copy) return std::move(copy).take_error();
  return answer(json{{"file", local_path_text(*copy)}});
}

CommandResult preview_prepare(App& app, const Args& args) {
  const auto& paths = args.list("paths");
  if (paths.empty()) return answer(json(nullptr));
  auto client = current_session(app.state());
  if (!client) return std::move(client).take_error();
  auto reply = post_json(*client, "/api/preview-prepare", json{{"paths", paths}});
  if (!reply) return std::move(reply).take_error();
  return answer(json(nullptr));
}

}  // namespace

void register_preview_commands(BodyTable& table) {
  table.add("thumb", thumb);
  table.add("preview", preview);
  table.add("preview_prepare", preview_prepare);
}

}  // namespace cv
