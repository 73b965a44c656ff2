// The account: its client information (address, name, storage used and quota) and its
// app-link token, read with GET and made anew with POST.
#include <cstdio>

#include "routes.hpp"

namespace cv::testsvc {
namespace {

// "512 B", "1.5 KB", "10.0 GB".
std::string human_size(uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %s", value, kUnits[unit]);
  return buf;
}

Reply client_info(Call& call) {
  return call.store.with_account(call.account_id, [](Account& a) {
    uint64_t objects = 0;
    for (const auto& [path, node] : a.nodes)
      if (!node.folder) ++objects;
    const uint64_t used = a.used_bytes();
    return json_reply({{"email", a.email},
                       {"name", a.name},
                       {"objects", objects},
                       {"quota_bytes", a.quota_bytes},
                       {"quota_human", human_size(a.quota_bytes)},
                       {"used_bytes", used},
                       {"used_human", human_size(used)}});
  });
}

// The account's first app-link token, "" when it has none.
Reply get_app_token(Call& call) {
  Account a = call.store.account(call.account_id);
  return json_reply({{"token", a.app_tokens.empty() ? std::string() : *a.app_tokens.begin()}});
}

Reply make_app_token(Call& call) {
  return json_reply({{"token", call.store.add_token(call.account_id)}});
}

}  // namespace

void add_account_routes(Router& router) {
  router.add({"GET", "/account/api/client-info", false, BodyKind::None, {}, client_info});
  router.add({"GET", "/account/api/app-token", false, BodyKind::None, {}, get_app_token});
  router.add({"POST", "/account/api/app-token", false, BodyKind::None, {}, make_app_token});
}

}  // namespace cv::testsvc
