// The login pages: the password and organisation forms, the second-factor form and the
// sign-out. A form that signs in answers a redirect with the "session" cookie; an account with
// a second factor is first sent on to "/login/2fa" with a cookie that only that form accepts.
// A refused form answers a page whose "alert alert-error" element holds the message.
#include <map>

#include "routes.hpp"

namespace cv::testsvc {
namespace {

constexpr const char* kCookieAttributes = "; Path=/; HttpOnly; SameSite=Lax";

std::string escape_html(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A login page with its form, and the error element when there is a message.
Reply page(int status, std::string_view title, std::string_view fields,
           std::string_view error = {}) {
  std::string body = "<!DOCTYPE html>\n<html lang=\"ja\"><head><meta charset=\"utf-8\"><title>" +
                     escape_html(title) + "</title></head>\n<body><main class=\"login\">\n";
  if (!error.empty())
    body +=
        "<div class=\"alert alert-error\" role=\"alert\">\n  " + escape_html(error) + "\n</div>\n";
  body += "<form method=\"post\">" + std::string(fields) +
          "<button type=\"submit\">送信</button></form>\n</main></body></html>\n";
  return Reply{status, std::move(body), "text/html; charset=utf-8", {}};
}

constexpr const char* kPasswordFields =
    "<input name=\"email\" type=\"email\"><input name=\"password\" type=\"password\">";
constexpr const char* kOrgFields =
    "<input name=\"org_id\"><input name=\"user_id\"><input name=\"password\" type=\"password\">";
constexpr const char* kCodeFields = "<input name=\"code\" inputmode=\"numeric\">";

Reply redirect(std::string_view location, std::optional<std::string> cookie = std::nullopt) {
  Reply r{302, {}, "text/html; charset=utf-8", {{"Location", std::string(location)}}};
  if (cookie) r.headers.emplace_back("Set-Cookie", "session=" + *cookie + kCookieAttributes);
  return r;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string form_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The fields of a form body; a name given twice keeps its first value.
std::map<std::string, std::string> form_fields(std::string_view body) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view pair = body.substr(start, end - start);
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos)
      out.emplace(form_decode(pair.substr(0, eq)), form_decode(pair.substr(eq + 1)));
    start = end + 1;
  }
  return out;
}

// The value of the "session" cookie the request carries.
std::optional<std::string> request_session(const httplib::Request& req) {
  if (!req.has_header("Cookie")) return std::nullopt;
  const std::string header = req.get_header_value("Cookie");
  size_t start = 0;
  while (start < header.size()) {
    size_t end = header.find(';', start);
    if (end == std::string_view::npos) end = header.size();
    std::string_view pair = std::string_view(header).substr(start, end - start);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    if (pair.starts_with("session=")) return std::string(pair.substr(8));
    start = end + 1;
  }
  return std::nullopt;
}

// A form that named an account: on to the second factor, or signed in.
Reply signed_in(Store& store, const std::string& account_id) {
  if (store.account(account_id).second_factor)
    return redirect("/login/2fa", store.add_pending_second_factor(account_id));
  return redirect("/", store.add_session(account_id));
}

Reply password_login(Call& call) {
  auto fields = form_fields(call.req.body);
  const std::string& email = fields["email"];
  const std::string& password = fields["password"];
  if (email.empty() || password.empty())
    return page(400, "ログイン", kPasswordFields, "メールアドレスとパスワードを入力してください");
  auto id = call.store.find_account([&](const Account& a) {
    return !a.email.empty() && a.email == email && !a.password.empty() && a.password == password;
  });
  if (!id)
    return page(401, "ログイン", kPasswordFields,
                "メールアドレスまたはパスワードが正しくありません");
  return signed_in(call.store, *id);
}

Reply org_login(Call& call) {
  auto fields = form_fields(call.req.body);
  const std::string& org_id = fields["org_id"];
  const std::string& user_id = fields["user_id"];
  const std::string& password = fields["password"];
  if (org_id.empty() || user_id.empty() || password.empty())
    return page(400, "組織ログイン", kOrgFields,
                "組織 ID、ユーザー ID とパスワードを入力してください");
  auto id = call.store.find_account([&](const Account& a) {
    return !a.org_id.empty() && a.org_id == org_id && a.user_id == user_id && !a.password.empty() &&
           a.password == password;
  });
  if (!id)
    return page(401, "組織ログイン", kOrgFields,
                "組織 ID、ユーザー ID またはパスワードが正しくありません");
  return signed_in(call.store, *id);
}

// The code of a pending sign-in. An unknown or expired one goes back to the form, a wrong
// code shows the form again with its message (status 200), the right one signs in.
Reply second_factor(Call& call) {
  auto pending = request_session(call.req);
  auto id = pending ? call.store.pending_second_factor(*pending) : std::nullopt;
  if (!id) return redirect("/login/2fa?expired=1");
  auto fields = form_fields(call.req.body);
  const std::string& code = fields["code"];
  if (code.empty()) return page(200, "確認コード", kCodeFields, "確認コードを入力してください");
  if (code != call.store.account(*id).second_factor)
    return page(200, "確認コード", kCodeFields, "確認コードが正しくありません");
  call.store.finish_second_factor(*pending);
  return redirect("/", call.store.add_session(*id));
}

Reply logout(Call& call) {
  if (auto session = request_session(call.req)) call.store.end_session(*session);
  Reply r = redirect("/login");
  r.headers.emplace_back("Set-Cookie", std::string("session=; Max-Age=0") + kCookieAttributes);
  return r;
}

}  // namespace

void add_login_routes(Router& router) {
  router.add({"GET", "/login", false, BodyKind::None, {}, [](Call&) {
                return page(200, "ログイン", kPasswordFields);
              }});
  router.add({"POST", "/login", false, BodyKind::Form, {}, password_login});
  router.add({"GET", "/login/org", false, BodyKind::None, {}, [](Call&) {
                return page(200, "組織ログイン", kOrgFields);
              }});
  router.add({"POST", "/login/org", false, BodyKind::Form, {}, org_login});
  router.add({"GET", "/login/2fa", false, BodyKind::None, {}, [](Call&) {
                return page(200, "確認コード", kCodeFields);
              }});
  router.add({"POST", "/login/2fa", false, BodyKind::Form, {}, second_factor});
  router.add({"GET", "/logout", false, BodyKind::None, {}, logout});
}

}  // namespace cv::testsvc
