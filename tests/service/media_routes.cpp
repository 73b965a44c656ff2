// A file's bytes for media: the ranged answer of "/api/view" (for the kinds that are not text),
// and "/api/video", the stand-in for the converted stream: the same bytes sent chunked, with no
// length known ("bytes S-E/*"). Both answer one byte range: 206 with Content-Range, 416 past
// the end.
#include <optional>

#include "decimal.hpp"
#include "file_kinds.hpp"
#include "routes.hpp"

namespace cv::testsvc {
namespace {

struct ByteSpan {
  size_t offset = 0;
  size_t length = 0;
};

enum class RangeFit { Whole, Part, Unsatisfiable };

// The first range of a "bytes=" value against a file of `size` bytes. A value of another form
// is ignored, as HTTP allows, and the whole file is sent.
RangeFit fit_range(const std::string& value, size_t size, ByteSpan& span) {
  span = {0, size};
  if (!value.starts_with("bytes=")) return RangeFit::Whole;
  std::string_view spec = std::string_view(value).substr(6);
  spec = spec.substr(0, spec.find(','));
  const size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return RangeFit::Whole;
  const auto first = decimal(spec.substr(0, dash));
  const auto last = decimal(spec.substr(dash + 1));
  if (!first) {  // a suffix: the last N bytes
    if (dash != 0 || !last) return RangeFit::Whole;
    if (*last == 0 || size == 0) return RangeFit::Unsatisfiable;
    const size_t n = std::min<uint64_t>(*last, size);
    span = {size - n, n};
    return RangeFit::Part;
  }
  if (dash + 1 < spec.size() && !last) return RangeFit::Whole;
  if (last && *last < *first) return RangeFit::Whole;
  if (*first >= size) return RangeFit::Unsatisfiable;
  const uint64_t end = last ? std::min<uint64_t>(*last, size - 1) : size - 1;
  span = {static_cast<size_t>(*first), static_cast<size_t>(end - *first + 1)};
  return RangeFit::Part;
}

std::string media_type(const std::string& path) {
  const std::string_view ext = file_extension(path);
  if (ext == "wav") return "audio/wav";
  if (ext == "mp3") return "audio/mpeg";
  if (ext == "mp4") return "video/mp4";
  if (ext == "webm") return "video/webm";
  if (ext == "txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace

Reply ranged_file_reply(const Call& call, const Node& node, const std::string& path,
                        bool known_length) {
  const size_t size = node.content.size();
  const std::string total = known_length ? std::to_string(size) : "*";
  ByteSpan span;
  const RangeFit fit = fit_range(call.req.get_header_value("Range"), size, span);
  if (fit == RangeFit::Unsatisfiable)
    return Reply{416, {}, "text/plain", {{"Content-Range", "bytes */" + total}}};
  Reply r{fit == RangeFit::Part ? 206 : 200, {}, media_type(path)};
  r.headers.emplace_back("Accept-Ranges", "bytes");
  if (fit == RangeFit::Part)
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(span.offset) + "-" +
                                                std::to_string(span.offset + span.length - 1) +
                                                "/" + total);
  r.shared_body = node.content.shared();
  r.shared_offset = span.offset;
  r.shared_length = span.length;
  r.chunked = !known_length;
  return r;
}

namespace {

Reply video(Call& call) {
  return with_file(call, [&](const Node& node) {
    return ranged_file_reply(call, node, *call.query("path"), false);
  });
}

}  // namespace

void add_media_routes(Router& router) {
  router.add({"GET", "/api/video", false, BodyKind::None, {"path"}, video});
}

}  // namespace cv::testsvc
