/*
 * Finds the account behind a request from its credential header, recording every misuse of the
 * headers as a violation while still trying the credential it can read. Authorization is read
 * first, so when both headers come, the Cookie is ignored apart from its violation.
 */
#include "auth.hpp"

namespace cv::testsvc {

AuthCheck authenticate(const Store& store, const httplib::Request& req) {
  AuthCheck out;
  const size_t auth_count = req.get_header_value_count("Authorization");
  const size_t cookie_count = req.get_header_value_count("Cookie");
  if (auth_count > 1) out.violations.push_back("Authorization sent more than once");
  if (cookie_count > 1) out.violations.push_back("Cookie sent more than once");
  if (auth_count > 0 && cookie_count > 0)
    out.violations.push_back("both Authorization and Cookie sent");

  if (auth_count > 0) {
    std::string value = req.get_header_value("Authorization");
    if (value == "Bearer")
      value += ' ';  // an empty token; the blank after it is not kept by the parser
    if (!value.starts_with("Bearer ")) {
      out.violations.push_back("Authorization is not \"Bearer <token>\"");
    } else if (auto id = store.account_by_token(std::string_view(value).substr(7))) {
      out.account_id = *id;
    } else {
      out.error = "トークンが無効です";
    }
  } else if (cookie_count > 0) {
    std::string value = req.get_header_value("Cookie");
    if (!value.starts_with("session=")) {
      out.violations.push_back("Cookie is not \"session=<value>\"");
    } else if (auto id = store.account_by_session(std::string_view(value).substr(8))) {
      out.account_id = *id;
    } else {
      out.error = "セッションの有効期限が切れました。再度ログインしてください";
    }
  } else {
    out.error = "ログインが必要です";
  }
  // A violation alone leaves both fields empty; this gives every request without an account a 401
  // text.
  if (out.account_id.empty() && out.error.empty()) out.error = "ログインが必要です";
  return out;
}

}  // namespace cv::testsvc
