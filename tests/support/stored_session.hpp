// A session put in the slot as a sign-in would leave it, without signing in: a new session
// client for the address and credential, with the account's root.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "service/session.hpp"
#include "util/result.hpp"

namespace cv::test {

// Stores the session; the error of build_http_client when it makes no client.
inline Status store_session_on(service::AppState& state, std::string_view base_url,
                               service::Credential credential, std::string account_root = "") {
  auto client = service::build_http_client(base_url, std::move(credential));
  if (!client) return std::move(client).take_error();
  client->account_root = std::move(account_root);
  service::store_session(state, *client);
  return ok_status();
}

}  // namespace cv::test
