/*
 * Reads the account's client information from the service and shapes it into the sign-in and usage
 * answers. probe_credentials chains the information request with a listing of "" and stores the
 * account root on the client. member_or keeps the answers well formed when members are missing.
 */
#include "service/account.hpp"

#include "service/remote_files.hpp"

namespace cv::service {
namespace {

// A member of the client information, or `absent` when it has none (or is no object).
json member_or(const json& info, const char* key, const json& absent) {
  // A non-object reply, such as null or an array, gives every member its absent value.
  if (!info.is_object()) return absent;
  auto it = info.find(key);
  return it == info.end() ? absent : *it;
}

}  // namespace

Result<json> get_client_info(const ApiClient& client) {
  return get_json(client, "/account/api/client-info");
}

Result<json> probe_credentials(ApiClient& client) {
  auto info = get_client_info(client);
  if (!info) return info;
  auto listing = api_list(client, "");
  if (!listing) return std::move(listing).take_error();
  // The listing's "path" becomes the root only when it is a string; any other value, or no value,
  // leaves "".
  const json root = member_or(*listing, "path", nullptr);
  // This runs only after both requests succeeded; an earlier failure returns before the client is
  // changed.
  client.account_root = root.is_string() ? root.get<std::string>() : std::string();
  return info;
}

json account_info(const json& client_info, std::string_view account_root,
                  std::string_view cred_kind) {
  // Byte counts fall back to 0 here, but to null in usage_info.
  return json{{"credKind", cred_kind},
              {"email", member_or(client_info, "email", nullptr)},
              {"name", member_or(client_info, "name", nullptr)},
              {"quotaBytes", member_or(client_info, "quota_bytes", 0)},
              {"quotaHuman", member_or(client_info, "quota_human", nullptr)},
              {"root", account_root},
              {"usedBytes", member_or(client_info, "used_bytes", 0)},
              {"usedHuman", member_or(client_info, "used_human", nullptr)}};
}

json usage_info(const json& client_info) {
  return json{{"objects", member_or(client_info, "objects", nullptr)},
              {"quotaBytes", member_or(client_info, "quota_bytes", nullptr)},
              {"usedBytes", member_or(client_info, "used_bytes", nullptr)}};
}

}  // namespace cv::service
