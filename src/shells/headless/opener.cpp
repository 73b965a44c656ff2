/*
 * Records opener calls instead of acting on them: each call first passes the os checks, then keep
 * either fails with the refusal that is set or appends the call and its target under mutex_.
 * calls() turns the record into JSON, and add_routes adds a GET that reads the record and a POST
 * that sets or clears refusal_, sharing the same lock.
 */
#include "shells/headless/opener.hpp"

#include "os/opener.hpp"
#include "shells/headless/loopback_http.hpp"
#include "util/utf8.hpp"

namespace cv::headless {
namespace {

constexpr std::string_view kOpenerPath = "/test/opener";

}  // namespace

Status OpenerRecord::open_path(const std::filesystem::path& path) {
  // A path that fails os::check_local_item returns that status and is not recorded.
  if (Status usable = os::check_local_item(path); !usable) return usable;
  return keep("open_path", path.native());
}

Status OpenerRecord::open_url(std::string_view url) {
  // A URL outside the opener's scope fails and is not recorded, even when no refusal is set.
  if (!os::url_in_opener_scope(url)) return fail("not allowed to open url " + std::string(url));
  return keep("open_url", std::string(url));
}

Status OpenerRecord::reveal_path(const std::filesystem::path& path) {
  if (Status usable = os::check_local_item(path); !usable) return usable;
  return keep("reveal_item_in_dir", path.native());
}

Status OpenerRecord::keep(const char* call, std::string target) {
  std::lock_guard lock(mutex_);
  // A set refusal comes first, and a refused call is not recorded.
  if (refusal_) return fail(*refusal_);
  calls_.emplace_back(call, std::move(target));
  return ok_status();
}

json OpenerRecord::calls() const {
  json list = json::array();
  std::lock_guard lock(mutex_);
  for (const auto& [call, target] : calls_)
    list.push_back({{"call", call}, {"target", to_valid_utf8(target)}});
  return list;
}

void OpenerRecord::serve(bool authorized, httplib::Response& res) const {
  if (!authorized) {
    res.status = 401;
    return send_as_is(res, R"({"error":"unauthorized"})", "application/json");
  }
  res.set_header("Cache-Control", "no-store");
  send_as_is(res, compact(calls()), "application/json");
}

bool OpenerRecord::takes_body(std::string_view path) { return path == kOpenerPath; }

void OpenerRecord::add_routes(LoopbackServer& server, const Authorizer& authorized) {
  server.Get(std::string(kOpenerPath),
             [this, authorized](const httplib::Request& req, httplib::Response& res) {
               serve(authorized(req), res);
             });
  server.Post(std::string(kOpenerPath),
              json_route(authorized, [this](const json& body, httplib::Response& res) {
                // {"refuse": 3} and {} both get 400; only null or a string is taken.
                if (!body.is_object() || !body.contains("refuse") ||
                    !(body["refuse"].is_null() || body["refuse"].is_string()))
                  return answer_error(res, 400, "the body must be {\"refuse\": null | text}");
                // The lock makes keep see either the old refusal or the new one, whole.
                std::lock_guard lock(mutex_);
                refusal_ = body["refuse"].is_null()
                               ? std::nullopt
                               : std::optional<std::string>(body["refuse"].get<std::string>());
                answer_json(res, 200, json::object());
              }));
}

}  // namespace cv::headless
