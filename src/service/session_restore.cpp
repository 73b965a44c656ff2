#include "service/session_restore.hpp"

#include <algorithm>
#include <utility>

#include "service/account.hpp"
#include "settings/settings.hpp"
#include "util/white_space.hpp"
#include "util/wipe.hpp"

namespace cv::service {
namespace {

// The stored credential: the cookie when it is not blank, else the token when that is not.
std::optional<Credential> stored_credential(const settings::Settings& settings) {
  if (!trim_white_space(settings.cookie).empty())
    return Credential{Credential::Kind::SessionCookie, settings.cookie};
  if (!trim_white_space(settings.token).empty())
    return Credential{Credential::Kind::BearerToken, settings.token};
  return std::nullopt;
}

// GET /logout with the session copy's address and credential, on a client of its own whose
// whole request is bounded; the reply's body is not read and any failure is ignored.
void send_logout(const ApiClient& session, std::chrono::milliseconds timeout) {
  net::ClientOptions options;
  options.streamed_reply = {.total_ms = static_cast<long>(timeout.count())};  // it opens its one
  options.connect_timeout_ms =
      std::min(options.connect_timeout_ms, options.streamed_reply.total_ms);
  auto net_client = net::HttpClient::create(options);
  if (!net_client) return;
  ApiClient logout = session;
  logout.net_client = std::move(*net_client);
  auto reply = logout.net_client->open(authed_request(logout, net::Method::Get, "/logout"));
  (void)reply;  // dropping the stream ends the transfer
}

}  // namespace

std::optional<json> auto_connect(const AppHandle& app) {
  settings::Settings settings = settings::load_settings(app);
  std::optional<Credential> credential = stored_credential(settings);
  wipe(settings.token);
  wipe(settings.cookie);
  if (!credential) return std::nullopt;
  auto client = build_http_client(settings.server_url, *credential);
  wipe(credential->value);
  if (!client) return std::nullopt;
  auto info = probe_credentials(*client);
  if (!info) return std::nullopt;
  store_session(app.state(), *client);
  return account_info(*info, client->account_root, client->credential.cred_kind());
}

void disconnect(const AppHandle& app, std::chrono::milliseconds logout_timeout) {
  AppState& state = app.state();
  if (auto session = current_session(state)) send_logout(*session, logout_timeout);
  state.session_slot.take();  // dropped here, outside the slot's lock

  settings::Settings settings = settings::load_settings(app);
  wipe(settings.token);
  wipe(settings.cookie);
  (void)settings::save_settings(app, settings);
}

Result<json> usage(AppState& state) {
  auto client = current_session(state);
  if (!client) return std::move(client).take_error();
  auto info = get_client_info(*client);
  if (!info) return std::move(info).take_error();
  return usage_info(*info);
}

}  // namespace cv::service
