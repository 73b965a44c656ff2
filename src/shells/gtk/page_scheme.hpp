// The page's own scheme: the embedded page files served to the web view from the context,
// under cindervale://localhost/.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cv {
struct AppContext;
}

namespace cv::gtk {

inline constexpr const char* kPageScheme = "cindervale";
inline constexpr std::string_view kPageHost = "localhost";

// The address of a page file: "index.html" -> "cindervale://localhost/index.html".
std::string page_url(std::string_view file);
// Whether an address belongs to the page's own origin (the scheme, the host, no port).
bool is_page_origin(const char* uri);
// The path of an address of the page's own origin, as requested; empty for any other address.
std::string page_path(const char* uri);

struct AssetReply {
  int status = 200;
  std::string mime;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // beside Content-Type
};

// The policy the document carries: the page's own, and the addresses of large answers.
std::string page_policy(const AppContext& context);

// What the scheme answers for one address: the embedded file, or 404 for anything else.
AssetReply answer_page_request(const AppContext& context, const char* uri);

// Registers the scheme on the web context (before the first load) and marks it secure, so
// that the page is a secure context with its own storage.
void register_page_scheme(WebKitWebContext* web_context, std::shared_ptr<const AppContext> context);

}  // namespace cv::gtk
