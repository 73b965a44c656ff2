#include "shells/headless/invoke_body.hpp"

#include "util/json.hpp"

namespace cv::headless {
namespace {

// Steps over parts of a text already known to be valid JSON.
class Scan {
 public:
  explicit Scan(std::string_view text) : text_(text) {}

  void skip_space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }
  bool take(char c) {
    skip_space();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  // The text of the value that starts here (white space before it skipped).
  std::string_view value() {
    skip_space();
    const size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '"') {
      skip_string();
    } else if (at_ < text_.size() && (text_[at_] == '{' || text_[at_] == '[')) {
      size_t depth = 0;
      do {
        const char c = text_[at_];
        if (c == '"') {
          skip_string();
          continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        ++at_;
      } while (depth > 0 && at_ < text_.size());
    } else {
      while (at_ < text_.size() &&
             std::string_view(",}] \t\r\n").find(text_[at_]) == std::string_view::npos)
        ++at_;
    }
    return text_.substr(start, at_ - start);
  }

 private:
  void skip_string() {
    ++at_;  // the opening quotation mark
    while (at_ < text_.size() && text_[at_] != '"') at_ += text_[at_] == '\\' ? 2 : 1;
    ++at_;
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

std::optional<InvokeBody> read_invoke_body(std::string_view text) {
  const json body = parse_json(text);
  if (!body.is_object()) return std::nullopt;
  auto cmd = body.find("cmd");
  if (cmd == body.end() || !cmd->is_string()) return std::nullopt;

  InvokeBody out{cmd->get<std::string>(), "{}"};
  bool seen_cmd = false, seen_args = false;
  Scan scan(text);
  (void)scan.take('{');  // an object with at least "cmd" in it
  do {
    const json key = parse_json(scan.value());  // the key as written, escapes and all
    (void)scan.take(':');
    const std::string_view value = scan.value();
    if (key == "cmd") {
      if (seen_cmd) return std::nullopt;
      seen_cmd = true;
    } else if (key == "args") {
      if (seen_args) return std::nullopt;
      seen_args = true;
      out.args_json = std::string(value);
    }
  } while (scan.take(','));
  return out;
}

}  // namespace cv::headless
