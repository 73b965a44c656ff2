// The page's content-security policy: what it allows, what a shell may add, and that the page
// document carries the integrity digest by which the policy allows its script.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "config/context.hpp"
#include "shell/page_policy.hpp"

namespace cv {
namespace {

// A function-local static: the context is built once, on first use, and shared by every test in
// the file.
const AppContext& context() {
  static const AppContext c = build_context();
  return c;
}

// The page script is allowed only by its digest, images and frames only from the asset scheme, and
// media from any port on the IPv4 loopback.
TEST(PagePolicy, AllowsOnlyThePageScriptItsStyleAssetsAndLoopbackMedia) {
  const std::string& hash = context().assets.script_hash;
  EXPECT_EQ(
      shell::page_content_security_policy(context()),
      "default-src 'none'; script-src " + hash +
          "; style-src 'self'; img-src asset:; frame-src asset:; media-src http://127.0.0.1:*; "
          "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
}

TEST(PagePolicy, ShellSourcesJoinTheirDirectives) {
  const std::string policy =
      shell::page_content_security_policy(context(), {{"script-src", "'sha256-abc='"},
                                                      {"connect-src", "'self'"},
                                                      {"script-src", "http://127.0.0.1:9/x/"}});
  // Extra sources are appended in the order given after the page script's digest, inside the
  // existing script-src directive.
  EXPECT_NE(policy.find("script-src " + context().assets.script_hash +
                        " 'sha256-abc=' http://127.0.0.1:9/x/;"),
            std::string::npos)
      << policy;
  // A directive the base policy lacks is added as its own directive.
  EXPECT_NE(policy.find("; connect-src 'self';"), std::string::npos) << policy;
  // No source added here may bring in an 'unsafe-' keyword.
  EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
}

TEST(PagePolicy, HashSourceIsTheBase64Sha256OfTheScript) {
  EXPECT_EQ(shell::script_hash_source("document.title='ran';"),
            "'sha256-udwzx+slNMZbr79MLv/SIO9UBJYuh7moCaKR6hwleXw='");
  EXPECT_EQ(shell::script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

// The policy allows the external module script only when the document names its digest.
TEST(PagePolicy, DocumentNamesTheScriptDigestAsItsIntegrity) {
  auto html = read_asset(context(), "/index.html");
  ASSERT_TRUE(html.has_value());
  std::string hash = context().assets.script_hash;  // 'sha256-...'
  // Drops the quotes around the source: "'sha256-X'" becomes "sha256-X", the form an integrity
  // attribute takes.
  std::string integrity = "integrity=\"" + hash.substr(1, hash.size() - 2) + "\"";
  size_t tag = html->find("<script type=\"module\" crossorigin src=\"/assets/index-E62E9TBz.js\"");
  ASSERT_NE(tag, std::string::npos);
  // The integrity attribute must be the last thing before the tag's closing '>'.
  EXPECT_EQ(html->find(integrity), html->find('>', tag) - integrity.size())
      << html->substr(tag, 200);
  EXPECT_EQ(html->find("<script>"), std::string::npos) << "no inline scripts in the page";
  EXPECT_FALSE(std::regex_search(*html, std::regex("\\son[a-z]+\\s*=", std::regex::icase)))
      << "no inline event handlers";
  EXPECT_FALSE(std::regex_search(*html, std::regex("\\sstyle\\s*=", std::regex::icase)))
      << "no style attributes";
}

}  // namespace
}  // namespace cv
