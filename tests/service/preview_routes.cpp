// Previews: thumbnails of the files that have one, the text preview of text kinds (other kinds
// answer their bytes), and the preparation of previews ahead of time.
#include "file_kinds.hpp"
#include "routes.hpp"

namespace cv::testsvc {
namespace {

Reply thumb(Call& call) {
  return with_file(call, [](const Node& node) {
    if (!node.thumbnail) return error_reply(404, "サムネイルがありません");
    Reply r{200, {}, "image/webp"};
    r.shared_body = node.thumbnail->shared();
    return r;
  });
}

Reply view(Call& call) {
  const bool text = viewed_as_text(*call.query("path"));
  return with_file(call, [text, &call](const Node& node) {
    if (text) return json_reply({{"text", node.content.str()}});
    return ranged_file_reply(call, node, *call.query("path"), true);
  });
}

Reply preview_prepare(Call& call) {
  auto paths = call.body.find("paths");
  if (paths == call.body.end() || !paths->is_array())
    return error_reply(400, "パラメータが不正です");
  for (const auto& p : *paths)
    if (!p.is_string()) return error_reply(400, "パラメータが不正です");
  return json_reply({{"ok", true}});
}

}  // namespace

void add_preview_routes(Router& router) {
  router.add({"GET", "/api/thumb", false, BodyKind::None, {"path"}, thumb});
  router.add({"GET", "/api/view", false, BodyKind::None, {"path"}, view});
  router.add({"POST", "/api/preview-prepare", false, BodyKind::Json, {}, preview_prepare});
}

}  // namespace cv::testsvc
