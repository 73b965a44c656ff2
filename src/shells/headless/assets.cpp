#include "shells/headless/assets.hpp"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "shell/asset_scope.hpp"
#include "shells/headless/loopback_http.hpp"
#include "util/http_reason.hpp"

namespace cv::headless {
namespace {

constexpr size_t kPiece = size_t{64} << 10;

}  // namespace

shell::BridgeAssetAddress asset_address() {
  return {"location.origin + '" + std::string(kAssetPath) + "'",
          "'?token=' + encodeURIComponent(sessionStorage.getItem('cv-token') || '')"};
}

shell::PolicySources asset_policy_sources(int port) {
  const std::string source =
      "http://127.0.0.1:" + std::to_string(port) + std::string(kAssetPath) + "/";
  return {{"img-src", source}, {"frame-src", source}};
}

void serve_asset_request(std::string_view identifier, bool authorized, const httplib::Request& req,
                         httplib::Response& res) {
  // The range is answered here, on every answer; the library must not cut a body once more.
  const_cast<httplib::Request&>(req).ranges.clear();
  if (!authorized) {
    res.status = 403;
    return send_as_is(res, "forbidden", "text/plain");
  }
  std::string_view encoded = std::string_view(req.path).substr(kAssetPath.size());
  auto path = shell::asset_path_from_address(encoded);
  std::optional<std::string_view> range;
  std::string range_text = req.get_header_value("Range");
  if (req.has_header("Range")) range = range_text;
  shell::AssetResponse answer =
      path ? shell::serve_asset(shell::asset_scope(identifier), *path, range)
           : shell::serve_asset({}, "/", std::nullopt);  // the not-found answer

  res.status = answer.status;
  res.reason = std::string(standard_reason_phrase(answer.status).value_or("Not Found"));
  for (const auto& [name, value] : answer.headers) res.set_header(name, value);
  res.set_header("Cache-Control", "no-store");
  if (!answer.file) return send_as_is(res, answer.status == 404 ? "not found" : "", answer.mime);
  if (answer.length == 0) return send_as_is(res, "", answer.mime);

  auto file = std::make_shared<os::UniqueFd>(std::move(answer.file));
  const uint64_t start = answer.offset;
  res.set_content_provider(answer.length, answer.mime,
                           [file, start](size_t offset, size_t length, httplib::DataSink& sink) {
                             std::string piece(std::min(length, kPiece), '\0');
                             ssize_t n;
                             do {
                               n = ::pread(file->get(), piece.data(), piece.size(),
                                           static_cast<off_t>(start + offset));
                             } while (n < 0 && errno == EINTR);
                             if (n <= 0)
                               return false;  // the file shrank or failed: the answer ends short
                             return sink.write(piece.data(), static_cast<size_t>(n));
                           });
}

bool is_library_range_refusal(const httplib::Request& req, const httplib::Response& res) {
  // The route's own 416 always names the file's length in Content-Range.
  return res.status == 416 && !res.has_header("Content-Range") &&
         (req.method == "GET" || req.method == "HEAD") &&
         std::string_view(req.path).substr(0, kAssetPath.size() + 1) ==
             std::string(kAssetPath) + "/";
}

}  // namespace cv::headless
