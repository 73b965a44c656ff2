// The content-security policy that the shells send with the page document: only the page's
// own script (by the digest the configuration keeps), its own style sheet, images and frames
// of local files from the asset scheme, and media from the loopback media server.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cv {
struct AppContext;
}

namespace cv::shell {

// The scheme under which a shell serves the local files of the asset scope to the page.
inline constexpr std::string_view kAssetScheme = "asset";

// Sources a shell adds for its own transport, as (directive, source) pairs, for example
// {"script-src", "'sha256-...'"} for an inline bridge or {"connect-src", "'self'"}.
using PolicySources = std::vector<std::pair<std::string, std::string>>;

// The policy text of the desktop window (the GTK shell).
std::string page_content_security_policy(const AppContext& context);
// The same policy with a shell's own sources added to their directives.
std::string page_content_security_policy(const AppContext& context, const PolicySources& extra);

// A hash source for an inline script: "'sha256-<Base64 of its SHA-256>'".
std::string script_hash_source(std::string_view script);

}  // namespace cv::shell
