// The account behind a credential: the client information, the probe that checks a new
// credential and learns the account root, and the two answers built from the information.
#pragma once

#include <string_view>

#include "service/session.hpp"

namespace cv::service {

// GET /account/api/client-info, its JSON value.
Result<json> get_client_info(const ApiClient& client);

// The client information, then the listing of "" for the account root, which the client takes
// (its "path" when that is a non-empty text, else "") only when both requests succeeded.
Result<json> probe_credentials(ApiClient& client);

// The sign-in answer: "credKind", "email", "name", "quotaBytes", "quotaHuman", "root",
// "usedBytes", "usedHuman"; absent byte counts 0, other absent members null.
json account_info(const json& client_info, std::string_view account_root,
                  std::string_view cred_kind);

// The answer of `usage`: "objects", "quotaBytes", "usedBytes", each null when absent.
json usage_info(const json& client_info);

}  // namespace cv::service
