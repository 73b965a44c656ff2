/*
 * Reads large request bodies whole and splits multipart bodies itself. The calls must come in a
 * fixed order. First defer_multipart_parsing moves the Content-Type into a private header so the
 * library treats the body as plain bytes. Next read_whole_body appends each chunk to req.body.
 * Last, parse_deferred_multipart restores the header, splits the body at its boundary into
 * req.files, empties req.body and records the part names in a second header, which part_order
 * splits back into a list.
 */
#include "multipart_body.hpp"

#include <cctype>
#include <optional>
#include <string_view>

#include "decimal.hpp"

namespace cv::testsvc {
namespace {

// Private headers passed between the steps; only the functions here set and read them.
constexpr const char* kDeferredType = "X-Testservice-Multipart-Type";
constexpr const char* kPartOrder = "X-Testservice-Part-Order";

// Compares byte by byte under std::tolower, so "Content-Type" and "content-type" both match a
// lowercase prefix.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// The value of `key="..."` (or key=token) in a header value such as Content-Disposition.
std::optional<std::string> header_param(std::string_view value, std::string_view key) {
  // A match counts only at the start of the value or after a space or ';'. Looking up "name" in
  // `form-data; name="a"; filename="b"` therefore skips the "name" inside "filename" and returns
  // "a".
  size_t pos = 0;
  while ((pos = value.find(key, pos)) != std::string_view::npos) {
    const bool at_start = pos == 0 || value[pos - 1] == ' ' || value[pos - 1] == ';';
    size_t after = pos + key.size();
    if (!at_start || after >= value.size() || value[after] != '=') {
      pos = after;
      continue;
    }
    ++after;
    // A quoted value ends at the next quote, with no escapes, and an unclosed quote gives nullopt.
    // An unquoted value runs to the next ';' or the end.
    if (after < value.size() && value[after] == '"') {
      size_t end = value.find('"', after + 1);
      if (end == std::string_view::npos) return std::nullopt;
      return std::string(value.substr(after + 1, end - after - 1));
    }
    size_t end = value.find(';', after);
    return std::string(
        value.substr(after, end == std::string_view::npos ? std::string_view::npos : end - after));
  }
  return std::nullopt;
}

// Splits the body into parts; false when it is not a well-formed multipart body.
bool parse_parts(std::string& owned, const std::string& boundary,
                 httplib::MultipartFormDataMap& files, std::vector<std::string>& order) {
  const std::string_view body = owned;
  // The first delimiter may start the body; every later one must follow a CRLF, which is not part
  // of the preceding part's content.
  const std::string delimiter = "--" + boundary;
  const std::string next = "\r\n" + delimiter;
  size_t pos = body.find(delimiter);
  if (pos == std::string_view::npos) return false;
  pos += delimiter.size();
  for (;;) {
    // After a delimiter, "--" closes the body and CRLF starts a part; anything else is malformed.
    if (body.substr(pos, 2) == "--") return true;  // the closing delimiter
    if (body.substr(pos, 2) != "\r\n") return false;
    pos += 2;
    const size_t head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string_view::npos) return false;
    httplib::MultipartFormData part;
    std::string_view head = body.substr(pos, head_end - pos);
    // Header lines without a colon are skipped, and leading spaces are trimmed from each value.
    while (!head.empty()) {
      size_t eol = head.find("\r\n");
      std::string_view line = head.substr(0, eol);
      head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view name = line.substr(0, colon);
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (starts_with_nocase(name, "content-disposition")) {
        part.name = header_param(value, "name").value_or("");
        part.filename = header_param(value, "filename").value_or("");
      } else if (starts_with_nocase(name, "content-type")) {
        part.content_type = std::string(value);
      }
    }
    const size_t content = head_end + 4;
    const size_t end = body.find(next, content);
    // A part that runs to the end without another delimiter makes the whole body malformed.
    if (end == std::string_view::npos) return false;
    const bool last = body.substr(end + next.size(), 2) == "--";
    // A last part over 1 MiB (1 << 20 bytes) takes the request's buffer: resize drops the closing
    // delimiter, erase drops everything before the content, and the loop returns right after, so
    // the dangling `body` view is not read again.
    if (last && end - content > (1u << 20)) {
      // A large last part takes the body's own buffer instead of a copy; `body` views nothing
      // after.
      owned.resize(end);  // NOLINT(bugprone-use-after-move): moved below on the last pass only
      owned.erase(0, content);
      part.content = std::move(owned);
    } else {
      part.content.assign(body.data() + content, end - content);
    }
    // A repeated name is recorded each time it appears.
    order.push_back(part.name);
    std::string key = part.name;
    files.emplace(std::move(key), std::move(part));
    if (last) return true;
    pos = end + next.size();
  }
}

}  // namespace

void defer_multipart_parsing(httplib::Request& req) {
  if (!req.is_multipart_form_data()) return;
  const std::string type = req.get_header_value("Content-Type");
  req.headers.erase("Content-Type");
  req.headers.emplace(kDeferredType, type);
}

// Each chunk is appended and the reader is never told to stop.
void read_whole_body(httplib::Request& req, const httplib::ContentReader& read) {
  req.body.clear();
  const auto length = decimal(req.get_header_value("Content-Length"));
  // The buffer is reserved only when Content-Length parses and is below 2^34 bytes (16 GiB), so a
  // bogus length cannot force a huge allocation; reading works either way.
  if (length && *length < (uint64_t{1} << 34)) req.body.reserve(static_cast<size_t>(*length));
  read([&req](const char* data, size_t n) {
    req.body.append(data, n);
    return true;
  });
}

// The Content-Type is restored before parsing, so the route sees it even when parsing fails and
// req.body is left as read.
void parse_deferred_multipart(httplib::Request& req) {
  if (!req.has_header(kDeferredType)) return;
  const std::string type = req.get_header_value(kDeferredType);
  req.headers.erase(kDeferredType);
  req.headers.emplace("Content-Type", type);
  const size_t b = type.find("boundary=");
  if (b == std::string::npos) return;
  std::string boundary = type.substr(b + 9);
  // A boundary given as "abc" in quotes is used as abc.
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
    boundary = boundary.substr(1, boundary.size() - 2);
  std::vector<std::string> order;
  httplib::MultipartFormDataMap files;
  if (!parse_parts(req.body, boundary, files, order)) return;  // the route finds its parts missing
  req.files = std::move(files);
  // Swapping with an empty string releases the buffer's memory, which clear() would keep.
  std::string().swap(req.body);  // what the last part did not take
  std::string joined;
  for (const auto& name : order) joined += (joined.empty() ? "" : ",") + name;
  req.headers.emplace(kPartOrder, joined);
}

std::vector<std::string> part_order(const httplib::Request& req) {
  std::vector<std::string> out;
  // An absent header gives an empty list.
  const std::string header = req.get_header_value(kPartOrder);
  std::string_view joined = header;
  while (!joined.empty()) {
    size_t comma = joined.find(',');
    out.emplace_back(joined.substr(0, comma));
    joined = comma == std::string_view::npos ? std::string_view() : joined.substr(comma + 1);
  }
  return out;
}

}  // namespace cv::testsvc
