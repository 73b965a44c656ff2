/*
 * Turns each way a request departs from the client's exact encoding into one text. check_query and
 * the Form case of check_body both go through check_members, which splits on "&", requires
 * key=value and tests each half with canonical_component against its own set of bytes allowed as
 * they are. The query set is "-._~" with a blank as %20; the form set is "*-._" with a blank as
 * "+". check_body also matches the Content-Type to the route's BodyKind and requires a Json body
 * to equal its own compact form, and check_required_query lists the route's query keys that the
 * request lacks.
 */
#include "request_checks.hpp"

#include <cctype>

namespace cv::testsvc {
namespace {

// Only upper-case hex digits count, so "%2f" is a breach while "%2F" is not.
bool is_upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Only meaningful once is_upper_hex has accepted c.
int hex_value(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// isalnum can accept bytes above 0x7F under some locales; the range test keeps this to ASCII
// letters and digits.
bool is_alnum(unsigned char c) { return std::isalnum(c) && c < 0x80; }

// Whether one query or form component is written exactly as its encoder writes it: the bytes
// of `plain` (and letters and digits) as they are, a blank as "+" when `plus_blank`, every
// other byte as "%XX" with upper-case digits.
bool canonical_component(std::string_view s, std::string_view plain, bool plus_blank) {
  auto is_plain = [&](unsigned char c) {
    return is_alnum(c) || plain.find(static_cast<char>(c)) != std::string_view::npos;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // Fewer than two bytes after "%" is a breach: for "%4", i + 2 equals the size.
      if (i + 2 >= s.size()) return false;
      if (!is_upper_hex(s[i + 1]) || !is_upper_hex(s[i + 2])) return false;
      unsigned char decoded =
          static_cast<unsigned char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      // Example: "%41" decodes to 'A', which must be sent as is, so it is rejected; in a form,
      // "%20" is rejected because a blank must be "+".
      if (is_plain(decoded) || (plus_blank && decoded == ' ')) return false;  // needlessly encoded
      i += 2;
    } else if (c == '+') {
      // In a query a literal "+" must itself be sent as "%2B".
      if (!plus_blank) return false;
    } else if (!is_plain(c)) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> check_members(std::string_view text, std::string_view what,
                                       std::string_view plain, bool plus_blank) {
  std::vector<std::string> out;
  // Empty text has no members and no breaches. Text such as "a&&b" still reports the empty member
  // between the two "&".
  if (text.empty()) return out;
  size_t start = 0;
  // Using "<=" lets a trailing "&" yield one last empty member: for "a=1&", start reaches 4, equal
  // to the size, and "" is reported.
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view member = text.substr(start, end - start);
    size_t eq = member.find('=');
    // An empty key or value, as in "k=", passes below, since an empty component counts as
    // canonical.
    if (member.empty() || eq == std::string_view::npos) {
      out.push_back(std::string(what) + " member \"" + std::string(member) + "\" is not key=value");
    } else if (!canonical_component(member.substr(0, eq), plain, plus_blank) ||
               !canonical_component(member.substr(eq + 1), plain, plus_blank)) {
      out.push_back(
          std::string(what) + " member \"" + std::string(member) +
          "\" is not encoded as the client must" +
          (plus_blank ? "" : " (every byte but A-Z a-z 0-9 - . _ ~ as %XX, a blank as %20)"));
    }
    start = end + 1;
  }
  return out;
}

std::string content_type_of(const httplib::Request& req) {
  // An absent header gives "", which every expect_type call then reports.
  return req.has_header("Content-Type") ? req.get_header_value("Content-Type") : std::string();
}

}  // namespace

std::vector<std::string> check_query(std::string_view raw_query) {
  return check_members(raw_query, "query", "-._~", false);
}

std::vector<std::string> check_body(BodyKind kind, const httplib::Request& req) {
  std::vector<std::string> out;
  const std::string type = content_type_of(req);
  // A repeated header is reported on top of the checks below, which use a single value of it.
  if (req.get_header_value_count("Content-Type") > 1)
    out.push_back("Content-Type given more than once");
  auto expect_type = [&](std::string_view expected, bool prefix) {
    // The prefix test is used only for Multipart, whose boundary differs from request to request.
    bool ok = prefix ? type.starts_with(expected) : type == expected;
    if (!ok)
      out.push_back("Content-Type is \"" + type + "\", expected \"" + std::string(expected) + "\"");
  };
  switch (kind) {
    case BodyKind::None:
      if (!req.body.empty()) out.push_back("a body where none belongs: " + req.body);
      if (req.has_header("Content-Type"))
        out.push_back("a Content-Type without a body: \"" + type + "\"");
      break;
    case BodyKind::Json: {
      expect_type("application/json", false);
      // A body that does not parse, or is an array or scalar, is one breach. Otherwise it must
      // equal compact(parsed) byte for byte: {"b":1,"a":2} is reported with {"a":2,"b":1}
      // expected.
      json parsed = parse_json(req.body);
      if (parsed.is_discarded() || !parsed.is_object()) {
        out.push_back("the body is not one JSON object: " + req.body);
      } else if (std::string canonical = compact(parsed); canonical != req.body) {
        out.push_back("the body is not compact JSON with its keys in ascending byte order: " +
                      req.body + " (expected " + canonical + ")");
      }
      break;
    }
    case BodyKind::Form: {
      expect_type("application/x-www-form-urlencoded", false);
      // Form members may hold "*" as is and use "+" for a blank, unlike query members.
      auto bad = check_members(req.body, "form", "*-._", true);
      out.insert(out.end(), bad.begin(), bad.end());
      break;
    }
    case BodyKind::Multipart:
      // Only the header is checked here; a multipart body is taken as it comes.
      expect_type("multipart/form-data; boundary=", true);
      break;
  }
  return out;
}

std::vector<std::string> check_required_query(const Route& route, const httplib::Request& req) {
  std::vector<std::string> out;
  // has_param tests presence alone, so a member sent as "path=" counts as given.
  for (const auto& key : route.query)
    if (!req.has_param(key.c_str())) out.push_back("the query member \"" + key + "\" is missing");
  return out;
}

}  // namespace cv::testsvc
