/*
 * Keeps the shared list of proxy variables, a guard that records each variable's first value and
 * restores it on destruction, and a builder that makes a child's environment from this process's
 * own.
 */
#include "support/environment.hpp"

#include <stdlib.h>

#include <string_view>

extern char** environ;

namespace cv::test {

const std::vector<std::string>& proxy_variables() {
  // Built once on the first call, so every caller shares one vector that holds each lower-case
  // name followed by its upper-case form, such as "http_proxy" then "HTTP_PROXY".
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const char* lower : {"http_proxy", "https_proxy", "ftp_proxy", "ftps_proxy", "ws_proxy",
                              "wss_proxy", "socks_proxy", "all_proxy", "no_proxy"}) {
      std::string upper = lower;
      for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      out.emplace_back(lower);
      out.push_back(std::move(upper));
    }
    return out;
  }();
  return names;
}

EnvironmentGuard::~EnvironmentGuard() {
  for (const auto& [name, value] : saved_) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
}

void EnvironmentGuard::set(const std::string& name, std::optional<std::string> value) {
  // Only the first set of a name saves its old value, so after set(A, "1") and then set(A, "2")
  // the destructor restores the value A had before both.
  if (!saved_.contains(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

void EnvironmentGuard::clear_proxies() {
  for (const std::string& name : proxy_variables()) set(name, std::nullopt);
}

std::vector<std::string> environment_with(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string_view entry = *e;
    const auto eq = entry.find('=');
    // A named entry is dropped whatever its change. Names with a value are appended afterwards,
    // and names given nullopt stay dropped.
    if (eq != std::string_view::npos && changes.contains(std::string(entry.substr(0, eq))))
      continue;
    out.emplace_back(entry);
  }
  for (const auto& [name, value] : changes)
    if (value) out.push_back(name + "=" + *value);
  return out;
}

}  // namespace cv::test
