/*
 * Decides for each request whether the reply body goes out as gzip, and applies it. encode_reply
 * reads Accept-Encoding through accepts_gzip, removes that header from the request so the HTTP
 * library leaves the body alone, and then swaps a non-empty, not yet encoded body for gzip_fast's
 * output. When compression yields nothing, the plain body stays.
 */
#include "reply_encoding.hpp"

#include <zlib.h>

#include <cctype>

namespace cv::testsvc {
namespace {

// Strips only blanks and tabs at both ends, the whitespace that may sit around list items and
// parameters.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// ASCII comparison without case; each byte goes through unsigned char first, so bytes above 0x7F
// never reach tolower as negative values.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

bool accepts_gzip(std::string_view accept_encoding) {
  // The first "gzip" item decides and later items are never read. With no such item the answer is
  // false; a "*" item does not count. Example: "br, gzip;q=0" skips "br", then finds coding "gzip"
  // with params "q=0" and answers false.
  while (!accept_encoding.empty()) {
    const size_t comma = accept_encoding.find(',');
    std::string_view item = accept_encoding.substr(0, comma);
    // Without a comma the whole rest is consumed, which ends the loop after this item.
    accept_encoding.remove_prefix(comma == std::string_view::npos ? accept_encoding.size()
                                                                  : comma + 1);
    const size_t semicolon = item.find(';');
    std::string_view coding = trimmed(item.substr(0, semicolon));
    std::string_view params = semicolon == std::string_view::npos ? "" : item.substr(semicolon + 1);
    if (!iequals(coding, "gzip")) continue;
    // "q=0" (or 0.0, 0.00, 0.000) refuses it; any other weight takes it.
    std::string_view q = trimmed(params);
    // The search starts at index 2, after "q=", so only zeros and dots may follow. "q=0.5" holds
    // '5' and is taken; "q=0.00" is refused.
    const bool refused =
        q.starts_with("q=0") && q.find_first_not_of("0.", 2) == std::string_view::npos;
    return !refused;
  }
  return false;
}

std::string gzip_fast(std::string_view data) {
  z_stream z{};
  // Window bits 15 + 16 ask zlib for a gzip header and trailer instead of the zlib wrapper; level
  // 1 is the fastest.
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // deflateBound sizes the buffer so that one deflate call with Z_FINISH can finish the stream;
  // any other result comes back empty.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string();
}

void encode_reply(const httplib::Request& req, httplib::Response& res) {
  const bool gzip = accepts_gzip(req.get_header_value("Accept-Encoding"));
  // The library reads the request's Accept-Encoding when it writes the reply: without it, it
  // leaves every body as it is.
  const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
  // The header erase above happens on every request, even when this reply is left as it is.
  if (!gzip || res.body.empty() || res.has_header("Content-Encoding")) return;
  std::string packed = gzip_fast(res.body);
  if (packed.empty()) return;
  res.body = std::move(packed);
  res.set_header("Content-Encoding", "gzip");
}

}  // namespace cv::testsvc
