/*
 * Holds Call's query lookup, the JSON reply helpers, the route lookup and the credential rule.
 * find scans every route, so it can tell whether any method serves a path, and prefers an exact
 * route to a prefix route.
 */
#include "routes.hpp"

namespace cv::testsvc {

std::optional<std::string> Call::query(const std::string& key) const {
  auto it = req.params.find(key);
  // Absent means the client sent no such member; a member with an empty value still answers "".
  if (it == req.params.end()) return std::nullopt;
  return it->second;
}

Reply json_reply(const json& value, int status) { return Reply{status, compact(value)}; }

Reply error_reply(int status, std::string_view text) {
  return json_reply(json{{"error", text}}, status);
}

void Router::add(Route route) { routes_.push_back(std::move(route)); }

const Route* Router::find(std::string_view method, std::string_view path, bool& path_known) const {
  path_known = false;
  const Route* found = nullptr;
  for (const auto& r : routes_) {
    bool match =
        r.prefix ? path.starts_with(r.path) && path.size() > r.path.size() : path == r.path;
    if (!match) continue;
    // Set for a match of any method, before the method is compared.
    path_known = true;
    // An exact route wins over a prefix route of the same method.
    if (r.method == method && (!found || (found->prefix && !r.prefix))) found = &r;
  }
  return found;
}

bool needs_credential(std::string_view path) {
  // "/trash/api" counts only as a whole path or followed by "/", so "/trash/apix" needs no
  // credential.
  return path.starts_with("/api/") || path == "/trash/api" || path.starts_with("/trash/api/") ||
         path.starts_with("/account/api/");
}

}  // namespace cv::testsvc
