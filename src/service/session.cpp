#include "service/session.hpp"

#include <utility>

#include "util/http_reason.hpp"
#include "util/utf8.hpp"
#include "util/white_space.hpp"

namespace cv::service {
namespace {

constexpr long kConnectTimeoutMs = 20'000;
// A reply read whole ends within the hour (kRequestTimeoutMs); a streamed body (a download, a
// preview copy, media) may take as long as it needs. Either fails once less than a byte a
// second has moved, either way, for the idle time: a server that takes a request and never
// answers does not hold it (or a sign-in) for the hour.
constexpr long kLowSpeedBytes = 1;
constexpr long kIdleSeconds = net::kIdleTimeoutSeconds;
constexpr long kMaxRedirects = 10;
constexpr long kMaxIdlePerHost = 12;
// Per share: four chunked uploads (four chunks each) fill the transfers' share, and listings,
// thumbnails and search keep sixteen of their own.
constexpr long kMaxInteractivePerHost = 16;
constexpr long kMaxTransfersPerHost = 16;

std::string strip_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

net::TimeLimits whole_reply_limits() {
  return {.total_ms = kRequestTimeoutMs,
          .low_speed_bytes = kLowSpeedBytes,
          .low_speed_s = kIdleSeconds};
}

net::ClientOptions session_client_options() {
  net::ClientOptions options;
  options.connect_timeout_ms = kConnectTimeoutMs;
  options.whole_reply = whole_reply_limits();
  options.streamed_reply = {.low_speed_bytes = kLowSpeedBytes, .low_speed_s = kIdleSeconds};
  options.follow_redirects = true;
  options.max_redirects = kMaxRedirects;
  options.max_idle_per_host = kMaxIdlePerHost;
  options.max_interactive_per_host = kMaxInteractivePerHost;
  options.max_transfers_per_host = kMaxTransfersPerHost;
  return options;
}

Result<ApiClient> build_http_client(std::string_view server_url, Credential credential) {
  auto net_client = net::HttpClient::create(session_client_options());
  if (!net_client) return fail("HTTP クライアントを作成できません");
  ApiClient client;
  client.credential = std::move(credential);
  client.base_url = strip_trailing_slashes(trim_white_space(server_url));
  client.net_client = std::move(*net_client);
  return client;
}

ApiClient new_api_client(std::shared_ptr<net::HttpClient> net_client, std::string_view base_url,
                         Credential credential, std::string account_root) {
  ApiClient client;
  client.credential = std::move(credential);
  client.base_url = strip_trailing_slashes(base_url);
  client.account_root = std::move(account_root);
  client.net_client = std::move(net_client);
  return client;
}

std::optional<ApiClient> SessionSlot::exchange(std::optional<ApiClient> next) {
  std::lock_guard lock(mutex_);
  session_.swap(next);
  return next;
}

void SessionSlot::store(ApiClient session) {
  exchange(std::move(session));  // the old session ends here, outside the lock
}

std::optional<ApiClient> SessionSlot::current() const {
  std::lock_guard lock(mutex_);
  return session_;
}

std::optional<ApiClient> SessionSlot::take() { return exchange(std::nullopt); }

void store_session(AppState& state, const ApiClient& client) { state.session_slot.store(client); }

Result<ApiClient> current_session(AppState& state) {
  std::optional<ApiClient> session = state.session_slot.current();
  if (!session) return fail("未接続です。ログインしてください");
  return std::move(*session);
}

net::Request authed_request(const ApiClient& client, net::Method method, std::string_view path) {
  net::Request request;
  request.method = method;
  request.url = client.base_url + std::string(path);
  if (client.credential.kind == Credential::Kind::BearerToken)
    request.headers.push_back({"Authorization", "Bearer " + client.credential.value, true});
  else
    request.headers.push_back({"Cookie", "session=" + client.credential.value, true});
  return request;
}

Result<json> read_api_response(const net::Response& reply) {
  // The parser takes only well-formed UTF-8, so a body it takes is its own mended text: only a
  // refused body that is not UTF-8 is mended (a copy) and parsed again.
  JsonParse parsed = parse_json_counted(reply.body);
  if (parsed.value.is_discarded() && !parsed.too_many_values && !is_valid_utf8(reply.body))
    parsed = parse_json_counted(to_valid_utf8(reply.body));
  const bool success = reply.status >= 200 && reply.status <= 299;
  // An answer of more values than a tree may hold is too large, not empty; an error body of
  // them is none, and its status decides.
  if (parsed.too_many_values && success) return fail(net::kReplyTooLarge);
  json value = parsed.value.is_discarded() ? json(nullptr) : std::move(parsed.value);
  if (success) return value;
  if (value.is_object()) {
    auto it = value.find("error");
    if (it != value.end() && it->is_string()) return fail(it->get<std::string>());
  }
  return fail("サーバーエラー (" + std::to_string(reply.status) + " " +
              std::string(reason_phrase(reply.status)) + ")");
}

Result<net::Response> send_json_request(const ApiClient& client, net::Request request) {
  if (!client.net_client) return fail("HTTP クライアントを作成できません");
  request.accept_compressed = true;
  if (request.max_body_bytes == 0) request.max_body_bytes = kMaxJsonReplyBytes;
  if (request.max_error_body_bytes == 0) request.max_error_body_bytes = kMaxErrorBodyBytes;
  return client.net_client->send(std::move(request));
}

Result<json> send_api_request(const ApiClient& client, net::Request request) {
  auto reply = send_json_request(client, std::move(request));
  if (!reply) return std::move(reply).take_error();
  return read_api_response(*reply);
}

std::string_view reason_phrase(long status) {
  return standard_reason_phrase(status).value_or("<unknown status code>");
}

}  // namespace cv::service
