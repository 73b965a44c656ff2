// Signing in: by app-link token (`connect`), by e-mail address and password, or as a member of
// an organisation, with the second-factor code when the service asks for one. A password
// sign-in trades its session cookie for an app-link token. Only the last step of a sign-in
// that succeeded replaces the session and writes the settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/app_handle.hpp"
#include "service/session.hpp"

namespace cv::service {

struct Organisation {
  std::string org_id;
  std::string user_id;
};

// The credential a password sign-in goes on with, and what its probe learned.
struct AppToken {
  Credential credential;
  std::string account_root;
  json client_info;
};

// Probes the cookie, then asks for the account's app-link token (GET, then POST when the GET
// gives none). The cookie stays the credential when neither gives a non-empty token.
Result<AppToken> fetch_app_token(std::string_view server_url, const std::string& cookie);

// A new session client for the credential, stored in the slot; then the server address as
// typed, the credential (the other one emptied), the e-mail address and the organisation ids
// go to the settings. A failed save is ignored.
Status establish_session(const AppHandle& app, std::string_view server_url,
                         const Credential& credential, std::string_view account_root,
                         std::string_view email, const std::optional<Organisation>& organisation);

// The three sign-in commands; each answers the account information (`account_info`).
Result<json> connect_with_token(const AppHandle& app, std::string_view server_url,
                                const std::string& token);
Result<json> login_with_password(const AppHandle& app, std::string_view server_url,
                                 std::string_view email, std::string password,
                                 const std::optional<std::string>& code);
Result<json> login_with_org(const AppHandle& app, std::string_view server_url,
                            const Organisation& organisation, std::string password,
                            const std::optional<std::string>& code);

}  // namespace cv::service
