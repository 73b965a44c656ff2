/*
 * Signs in three ways and keeps the result. A token is probed directly, while the password and
 * organisation forms post their fields, pass the second-factor step for a session cookie, and
 * trade that cookie in fetch_app_token for an app-link token when the service gives one. Each path
 * ends in establish_session, which puts a fresh client in the slot and writes the settings. The
 * answer is account_info from the probe's client information.
 */
#include "service/sign_in.hpp"

#include <utility>
#include <vector>

#include "service/account.hpp"
#include "service/login_forms.hpp"
#include "service/remote_files.hpp"
#include "settings/settings.hpp"

namespace cv::service {
namespace {

// The client information's "email" when it is a non-empty text, else `fallback`.
std::string email_of(const json& client_info, std::string_view fallback) {
  if (client_info.is_object()) {
    auto it = client_info.find("email");
    if (it != client_info.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      return it->get<std::string>();
  }
  return std::string(fallback);
}

// A non-empty "token" text of an app-token reply.
std::optional<std::string> token_of(const Result<json>& reply) {
  if (!reply || !reply->is_object()) return std::nullopt;
  auto it = reply->find("token");
  if (it == reply->end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return std::nullopt;
  return it->get<std::string>();
}

// The password or organisation form, the second factor, the app-link token, the session.
Result<json> login_with_form(const AppHandle& app, std::string_view server_url,
                             std::string_view path, std::vector<FormField> fields,
                             const std::optional<std::string>& code,
                             std::string_view email_fallback,
                             const std::optional<Organisation>& organisation) {
  auto first = post_login_form(server_url, path, std::move(fields));
  if (!first) return std::move(first).take_error();
  auto cookie = second_factor_step(std::move(*first), server_url, code);
  if (!cookie) return std::move(cookie).take_error();
  auto token = fetch_app_token(server_url, *cookie);
  // The cookie is wiped once fetch_app_token has used it, on success and failure alike; what goes
  // on is the credential copy inside token.
  wipe(*cookie);
  if (!token) return std::move(token).take_error();
  // The service's e-mail address wins over the typed one, so the settings hold what the account
  // says.
  const std::string email = email_of(token->client_info, email_fallback);
  Status stored = establish_session(app, server_url, token->credential, token->account_root, email,
                                    organisation);
  if (!stored) return std::move(stored).take_error();
  return account_info(token->client_info, token->account_root, token->credential.cred_kind());
}

}  // namespace

Result<AppToken> fetch_app_token(std::string_view server_url, const std::string& cookie) {
  auto client = build_http_client(server_url, Credential{Credential::Kind::SessionCookie, cookie});
  if (!client) return std::move(client).take_error();
  auto info = probe_credentials(*client);
  if (!info) return std::move(info).take_error();
  // The probe's result is kept now, so a failed token request still returns the working cookie
  // with what the probe learned.
  AppToken out{client->credential, client->account_root, std::move(*info)};

  auto got = get_json(*client, "/account/api/app-token");
  std::optional<std::string> token = token_of(got);
  // A GET that failed keeps the cookie; one that answered without a token asks for a new one.
  if (!token && got)
    token = token_of(send_api_request(
        *client, authed_request(*client, net::Method::Post, "/account/api/app-token")));
  // An empty token from the POST is no credential: the working cookie stays.
  if (token) out.credential = Credential{Credential::Kind::BearerToken, std::move(*token)};
  return out;
}

Status establish_session(const AppHandle& app, std::string_view server_url,
                         const Credential& credential, std::string_view account_root,
                         std::string_view email, const std::optional<Organisation>& organisation) {
  auto client = build_http_client(server_url, credential);
  if (!client) return std::move(client).take_error();
  // build_http_client leaves the root empty, so the root learned by the probe is set before the
  // copy goes into the slot.
  client->account_root = std::string(account_root);
  store_session(app.state(), *client);

  settings::Settings settings = settings::load_settings(app);
  settings.server_url = std::string(server_url);
  const bool token = credential.kind == Credential::Kind::BearerToken;
  // Only one credential is stored: a token empties the stored cookie and a cookie the stored
  // token, so auto_connect's cookie-first choice cannot pick up a stale cookie.
  settings.token = token ? credential.value : std::string();
  settings.cookie = token ? std::string() : credential.value;
  settings.email = std::string(email);
  settings.org_id = organisation ? organisation->org_id : std::string();
  settings.user_id = organisation ? organisation->user_id : std::string();
  (void)settings::save_settings(app, settings);  // the sign-in stands without the saved copy
  // The local copies of the secrets are wiped after the save; the credential passed in belongs to
  // the caller and is left as it is.
  wipe(settings.token);
  wipe(settings.cookie);
  return ok_status();
}

Result<json> connect_with_token(const AppHandle& app, std::string_view server_url,
                                const std::string& token) {
  // The token is probed before anything is stored, so a wrong token leaves the old session and
  // settings as they were.
  const Credential credential{Credential::Kind::BearerToken, token};
  auto client = build_http_client(server_url, credential);
  if (!client) return std::move(client).take_error();
  auto info = probe_credentials(*client);
  if (!info) return std::move(info).take_error();
  Status stored = establish_session(app, server_url, credential, client->account_root,
                                    email_of(*info, ""), std::nullopt);
  if (!stored) return std::move(stored).take_error();
  return account_info(*info, client->account_root, credential.cred_kind());
}

Result<json> login_with_password(const AppHandle& app, std::string_view server_url,
                                 std::string_view email, std::string password,
                                 const std::optional<std::string>& code) {
  std::vector<FormField> fields = {{"email", std::string(email)},
                                   {"password", std::move(password)}};
  return login_with_form(app, server_url, "/login", std::move(fields), code, email, std::nullopt);
}

Result<json> login_with_org(const AppHandle& app, std::string_view server_url,
                            const Organisation& organisation, std::string password,
                            const std::optional<std::string>& code) {
  std::vector<FormField> fields = {{"org_id", organisation.org_id},
                                   {"user_id", organisation.user_id},
                                   {"password", std::move(password)}};
  // The organisation ids go on to the settings, and "" is the e-mail fallback since no address was
  // typed.
  return login_with_form(app, server_url, "/login/org", std::move(fields), code, "", organisation);
}

}  // namespace cv::service
