/*
 * Builds the content-security policy text from a fixed, ordered list of directives and each
 * shell's extra sources, and makes hash sources for inline scripts with libsodium. Extra sources
 * are added to the directive of the same name, or to a new directive after the base ones. The
 * result joins the directives as "name src src; name src", leaving out any directive with no
 * sources.
 */
#include "shell/page_policy.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>

#include "config/context.hpp"

namespace cv::shell {
namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<Directive> base_directives(const AppContext& context) {
  const std::string asset = std::string(kAssetScheme) + ":";
  // script-src allows only the configured script's hash; connect-src starts empty, so it is left
  // out unless a shell adds a source such as 'self'.
  return {
      {"default-src", {"'none'"}}, {"script-src", {context.assets.script_hash}},
      {"style-src", {"'self'"}},   {"img-src", {asset}},
      {"frame-src", {asset}},      {"media-src", {"http://127.0.0.1:*"}},
      {"connect-src", {}},         {"base-uri", {"'none'"}},
      {"form-action", {"'none'"}}, {"frame-ancestors", {"'none'"}},
  };
}

}  // namespace

std::string page_content_security_policy(const AppContext& context) {
  return page_content_security_policy(context, {});
}

std::string page_content_security_policy(const AppContext& context, const PolicySources& extra) {
  std::vector<Directive> directives = base_directives(context);
  for (const auto& [name, source] : extra) {
    auto it = std::find_if(directives.begin(), directives.end(),
                           [&name = name](const Directive& d) { return d.name == name; });
    // An unknown directive goes after the base ones, which keep their order; for example
    // {"worker-src", "x"} ends the text with "; worker-src x".
    if (it == directives.end()) it = directives.insert(directives.end(), Directive{name, {}});
    it->sources.push_back(source);
  }
  std::string policy;
  for (const auto& d : directives) {
    // A directive without sources is left out, so it falls back to default-src 'none'.
    if (d.sources.empty()) continue;
    if (!policy.empty()) policy += "; ";
    policy += d.name;
    for (const auto& s : d.sources) policy += " " + s;
  }
  return policy;
}

std::string script_hash_source(std::string_view script) {
  // sodium_init returns 0 or 1 when ready and a negative value on failure, so repeated calls are
  // fine and a failure aborts the process rather than producing a policy.
  if (sodium_init() < 0) std::abort();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  // The encoded length counts the terminating NUL: a 32-byte digest gives 44 characters and the
  // NUL, so the buffer can be appended as a C string.
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + base64 + "'";
}

}  // namespace cv::shell
