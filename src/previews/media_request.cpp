/*
 * Reads the head of a media request and decides whether to admit it. RequestHeadParser takes bytes
 * through feed as they arrive, one line at a time under the line and head limits, and keeps only
 * the method, the target and the Range value. finish settles a head whose stream ended before its
 * blank line. admit_media_request answers 405 to anything but GET and 403 to a path not led by '/'
 * and the token. Otherwise it yields the Range value, the decoded remote path after the token and
 * the "ep" endpoint word, "view" when absent.
 */
#include "previews/media_request.hpp"

#include <sodium.h>

#include <vector>

#include "util/percent_encoding.hpp"
#include "util/utf8.hpp"
#include "util/white_space.hpp"

namespace cv::previews {
namespace {

// The code point at `pos` of well-formed UTF-8, and its length.
char32_t decode_at(std::string_view s, size_t pos, size_t& length) {
  const auto lead = static_cast<unsigned char>(s[pos]);
  // The lead byte alone gives the length: for "é" (C3 A9), the lead 0xC3 gives 2, the mask 0x7F >>
  // 2 = 0x1F keeps 3, and (3 << 6) | 0x29 gives U+00E9.
  length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  // The bound on s.size() stops a sequence cut short at the end from reading past the text.
  for (size_t i = 1; i < length && pos + i < s.size(); ++i)
    c = (c << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  return c;
}

// The words of well-formed UTF-8 text between runs of white space.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t begin = std::string_view::npos;
  for (size_t pos = 0, length = 0; pos < s.size(); pos += length) {
    const bool space = is_white_space(decode_at(s, pos, length));
    if (space && begin != std::string_view::npos) {
      out.push_back(s.substr(begin, pos - begin));
      begin = std::string_view::npos;
    } else if (!space && begin == std::string_view::npos) {
      begin = pos;
    }
  }
  if (begin != std::string_view::npos) out.push_back(s.substr(begin));
  return out;
}

}  // namespace

RequestHeadParser::State RequestHeadParser::feed(std::string_view bytes) {
  // Each pass takes bytes up to and including the next line feed, so a line split across reads is
  // joined in line_; bytes after the head's end are not looked at.
  while (state_ == State::NeedMore && !bytes.empty()) {
    const size_t lf = bytes.find('\n');
    const size_t take = lf == std::string_view::npos ? bytes.size() : lf + 1;
    head_bytes_ += take;
    // Both limits are checked before the bytes are kept, and TooLarge is final, as is every state
    // other than NeedMore.
    if (line_.size() + take > limits_.max_line || head_bytes_ > limits_.max_head)
      return state_ = State::TooLarge;
    line_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (lf != std::string_view::npos) {
      state_ = take_line(line_);
      line_.clear();
    }
  }
  return state_;
}

RequestHeadParser::State RequestHeadParser::finish() {
  if (state_ != State::NeedMore) return state_;
  // A stream that ended before any byte of a line arrived holds no request.
  if (!have_request_line_ && line_.empty()) return state_ = State::Invalid;
  // A last line without its line feed still counts; then the head ends with the stream.
  if (!line_.empty()) state_ = take_line(line_);
  line_.clear();
  if (state_ == State::NeedMore) state_ = State::Done;
  return state_;
}

RequestHeadParser::State RequestHeadParser::take_line(std::string_view line) {
  // Every line, the request line included, must be valid UTF-8, which decode_at relies on.
  if (!is_valid_utf8(line)) return State::Invalid;
  if (!have_request_line_) {
    have_request_line_ = true;
    auto parts = words(line);
    if (parts.size() > 0) head_.method = parts[0];
    if (parts.size() > 1) head_.target = parts[1];
    return State::NeedMore;
  }
  // The line still holds its line feed here, so a blank line is exactly "\n" or "\r\n".
  if (line == "\n" || line == "\r\n") return State::Done;
  // Only these two spellings of the name are taken, and a later Range line replaces an earlier
  // one.
  if (line.size() >= 6 && (line.starts_with("Range:") || line.starts_with("range:")))
    head_.range = std::string(trim_white_space(line.substr(6)));
  return State::NeedMore;
}

std::pair<std::string_view, std::string_view> split_target(std::string_view target) {
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return {target, {}};
  return {target.substr(0, q), target.substr(q + 1)};
}

std::string_view trim_leading_slashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  return text;
}

std::string percent_decode(std::string_view text) {
  std::string bytes = *percent_decoded(text, LoneEscape::Kept);
  // Bytes that decode to invalid UTF-8 are converted rather than refused.
  return is_valid_utf8(bytes) ? bytes : to_valid_utf8(bytes);
}

std::map<std::string, std::string> parse_query(std::string_view query) {
  std::map<std::string, std::string> pairs;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    std::string key = percent_decode(piece.substr(0, eq));
    std::string value =
        eq == std::string_view::npos ? std::string() : percent_decode(piece.substr(eq + 1));
    // A repeated key keeps its last value, so "ep=video&ep=view" gives "view"; a piece without '='
    // maps its key to an empty value.
    pairs.insert_or_assign(std::move(key), std::move(value));
  }
  return pairs;
}

std::optional<std::string> media_endpoint_param(const std::map<std::string, std::string>& query) {
  auto it = query.find("ep");
  if (it == query.end()) return std::nullopt;
  return it->second;
}

std::string default_media_endpoint() { return "view"; }

std::variant<MediaCall, MediaRefusal> admit_media_request(const MediaRequestHead& head,
                                                          std::string_view token) {
  if (head.method != "GET") return MediaRefusal{405, "GET のみ対応しています"};
  auto [path, query] = split_target(head.target);
  // Only the token's length may show in the time the check takes.
  const bool token_ok = path.size() > token.size() && path[0] == '/' &&
                        sodium_memcmp(path.data() + 1, token.data(), token.size()) == 0;
  if (!token_ok) return MediaRefusal{403, "forbidden"};
  // For token "abc" and target "/abc/dir/a%20b.mp4?ep=video", the path after "/abc" loses its
  // leading slashes and decodes to "dir/a b.mp4", with endpoint "video".
  return MediaCall{head.range, percent_decode(trim_leading_slashes(path.substr(1 + token.size()))),
                   media_endpoint_param(parse_query(query)).value_or(default_media_endpoint())};
}

}  // namespace cv::previews
