#include "service/login_forms.hpp"

#include <memory>
#include <utility>

#include "net/http_client.hpp"
#include "service/login_html.hpp"
#include "service/session.hpp"
#include "util/percent_encoding.hpp"
#include "util/utf8.hpp"
#include "util/white_space.hpp"

namespace cv::service {
namespace {

constexpr const char* kNoClient = "HTTP クライアントを作成できません";
constexpr const char* kNoSession = "ログインできませんでした（セッションを取得できません）";

Result<std::shared_ptr<net::HttpClient>> login_client() {
  net::ClientOptions options;
  options.connect_timeout_ms = kLoginConnectTimeoutMs;
  options.whole_reply = {.total_ms = kLoginRequestTimeoutMs};
  options.follow_redirects = false;
  auto client = net::HttpClient::create(options);
  if (!client) return fail(kNoClient);
  return std::move(*client);
}

// A form POST on a new login client. The body and the cookie pass to the request; what the
// caller held is gone once this returns. A client that cannot be made is the outer error, with
// its own text; a request that fails is the inner one, for the caller to name.
Result<Result<net::Response>> post_form(std::string_view server_url, std::string_view path,
                                        std::string body, std::optional<std::string> cookie) {
  auto client = login_client();
  if (!client) {
    wipe(body);
    if (cookie) wipe(*cookie);
    return std::move(client).take_error();
  }
  net::Request request;
  request.method = net::Method::Post;
  request.url = login_base(server_url) + std::string(path);
  if (cookie) {
    request.headers.push_back({"Cookie", "session=" + *cookie, true});
    wipe(*cookie);
  }
  request.body = std::move(body);
  request.content_type = "application/x-www-form-urlencoded";
  // A page past its bound fails the request like a broken one; a refusal's or a redirect's is
  // dropped, and its status alone decides.
  request.max_body_bytes = kMaxLoginPageBytes;
  request.max_error_body_bytes = kMaxLoginPageBytes;
  return (*client)->send(std::move(request));
}

// "<template>（HTTP 401 Unauthorized）" for a page without its own message.
std::string refused(const net::Response& reply, std::string_view what) {
  if (auto message = html_error_message(to_valid_utf8(reply.body))) return *message;
  return std::string(what) + "（HTTP " + std::to_string(reply.status) + " " +
         std::string(reason_phrase(reply.status)) + "）";
}

}  // namespace

std::string form_urlencode(const std::vector<FormField>& fields) {
  std::string out;
  for (const FormField& field : fields) {
    if (!out.empty()) out.push_back('&');
    append_percent_encoded(out, field.name, PercentSet::Form);
    out.push_back('=');
    append_percent_encoded(out, field.value, PercentSet::Form);
  }
  return out;
}

std::string login_base(std::string_view server_url) {
  std::string_view base = trim_white_space(server_url);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

Result<LoginStep> post_login_form(std::string_view server_url, std::string_view path,
                                  std::vector<FormField> fields) {
  std::string body = form_urlencode(fields);
  for (FormField& field : fields) wipe(field.value);
  auto sent = post_form(server_url, path, std::move(body), std::nullopt);
  if (!sent) return std::move(sent).take_error();
  auto& reply = *sent;
  if (!reply) return fail("ログイン要求を送信できません（サーバー URL をご確認ください）");
  if (reply->status < 200 || reply->status > 399)
    return fail(refused(*reply, "ログインに失敗しました"));
  auto cookie = session_cookie(*reply);
  if (!cookie) return fail(kNoSession);
  return LoginStep{std::move(*cookie), needs_second_factor(*reply)};
}

Result<std::string> second_factor_step(LoginStep first, std::string_view server_url,
                                       const std::optional<std::string>& code) {
  if (!first.second_factor) return std::move(first.cookie);
  std::string_view trimmed = code ? trim_white_space(*code) : std::string_view();
  if (trimmed.empty()) {
    wipe(first.cookie);
    return fail("2FA_REQUIRED");
  }
  std::vector<FormField> fields = {{"code", std::string(trimmed)}};
  std::string body = form_urlencode(fields);
  wipe(fields[0].value);
  auto sent = post_form(server_url, "/login/2fa", std::move(body), std::move(first.cookie));
  wipe(first.cookie);
  if (!sent) return std::move(sent).take_error();
  auto& reply = *sent;
  if (!reply) return fail("確認コードを送信できません");
  if (reply->status < 300 || reply->status > 399)
    return fail(refused(*reply, "確認コードが正しくありません"));
  if (needs_second_factor(*reply))
    return fail("確認の有効期限が切れました。もう一度ログインしてください");
  auto cookie = session_cookie(*reply);
  if (!cookie) return fail(kNoSession);
  return std::move(*cookie);
}

}  // namespace cv::service
