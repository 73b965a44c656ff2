/*
 * Helpers for test routes that take JSON: answer_json and answer_error write compact JSON with a
 * status, and json_route wraps a handler so that authorization, the body bound and JSON parsing
 * all come before it runs.
 */
#include "shells/headless/test_routes.hpp"

#include "shells/headless/loopback_http.hpp"
#include "util/json_parse.hpp"

namespace cv::headless {
namespace {

// 1 << 20 is 1,048,576 bytes.
constexpr size_t kMaxTestBody = size_t{1} << 20;

}  // namespace

void answer_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  send_as_is(res, compact(body), "application/json");
}

void answer_error(httplib::Response& res, int status, std::string text) {
  answer_json(res, status, json{{"error", std::move(text)}});
}

httplib::Server::HandlerWithContentReader json_route(Authorizer authorized, JsonRoute f) {
  return [authorized = std::move(authorized), f = std::move(f)](
             const httplib::Request& req, httplib::Response& res,
             const httplib::ContentReader& read_body) {
    // Authorization is checked before the body is read.
    if (!authorized(req)) return answer_error(res, 401, "unauthorized");
    std::string text;
    // A body over 1 MiB gets 413 and a body cut short gets 400, both through refuse.
    if (int status = read_body_within(read_body, kMaxTestBody, text)) return refuse(res, status);
    json body = parse_json(text);
    // Text that does not parse as JSON, such as "{", gets 400.
    if (body.is_discarded()) return answer_error(res, 400, "the body must be JSON");
    f(body, res);
  };
}

}  // namespace cv::headless
