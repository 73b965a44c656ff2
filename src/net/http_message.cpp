#include "net/http_message.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "util/ascii.hpp"
#include "util/percent_encoding.hpp"

namespace cv::net {

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::optional<std::string> ReplyHead::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (ascii_iequals(n, name)) return v;
  return std::nullopt;
}

std::vector<std::string> ReplyHead::header_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [n, v] : headers)
    if (ascii_iequals(n, name)) values.push_back(v);
  return values;
}

std::optional<uint64_t> ReplyHead::content_length() const {
  if (header("transfer-encoding")) return std::nullopt;  // a chunked body has no fixed length
  auto text = header("content-length");
  if (!text || text->empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

bool HeadReader::feed(std::string_view raw) {
  const bool folded = !raw.empty() && (raw.front() == ' ' || raw.front() == '\t');
  const std::string_view line = trim_ows(raw);
  if (line.substr(0, 5) == "HTTP/") {
    // A new reply begins (after a redirect or an interim reply): its head replaces the last.
    headers_.clear();
    location_ = false;
    length_.reset();
    status_ = 0;
    auto space = line.find(' ');
    // The status code is three digits; a line without them leaves the status unknown (0).
    if (space != std::string_view::npos) {
      const auto code = line.substr(space + 1, 3);
      if (code.size() == 3 &&
          std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
        std::from_chars(code.data(), code.data() + code.size(), status_);
    }
  } else if (line.empty()) {
    const bool interim = status_ >= 100 && status_ < 200;
    const bool followed = follow_redirects_ && status_ >= 300 && status_ < 400 && location_;
    return !interim && !followed;
  } else if (folded) {
    // A continuation joins the value with one blank; an empty value takes it as it is.
    if (!headers_.empty()) {
      auto& [name, value] = headers_.back();
      value += value.empty() ? std::string(line) : " " + std::string(line);
      if (ascii_iequals(name, "location")) location_ = true;
      // The joined value is the length now: one that differs from the others is told.
      if (ascii_iequals(name, "content-length")) note_length(value);
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view name = line.substr(0, colon);
    std::string_view value = trim_ows(line.substr(colon + 1));
    if (ascii_iequals(name, "location") && !value.empty()) location_ = true;
    if (ascii_iequals(name, "content-length")) note_length(value);
    headers_.emplace_back(std::string(name), std::string(value));
  }
  return false;
}

void HeadReader::note_length(std::string_view value) {
  // A list ("7, 7") counts as its elements, each of which must be the same.
  size_t from = 0;
  while (from <= value.size()) {
    size_t comma = value.find(',', from);
    if (comma == std::string_view::npos) comma = value.size();
    const std::string_view element = trim_ows(value.substr(from, comma - from));
    if (element.empty()) {
      // Tells no length either way.
    } else if (!length_)
      length_ = std::string(element);
    else if (*length_ != element)
      conflicting_length_ = true;
    from = comma + 1;
  }
}

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
  });
}

bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(),
                      [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

std::string header_line(std::string_view name, std::string_view value) {
  std::string line(name);
  if (value.empty()) return line + ";";  // how libcurl sends a header with an empty value
  line += ": ";
  line += value;
  return line;
}

std::string url_encode(std::string_view text) {
  return percent_encoded(text, PercentSet::Unreserved);
}

}  // namespace cv::net
