#include "shells/headless/page_calls.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "shells/headless/invoke_body.hpp"

namespace cv::headless {

// The body is read only once the token is checked, and never beyond its bound.
void PageCalls::invoke(const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& read_body) {
  if (int status = server_.before_body(req, res); status != 100) {
    if (status == 403) send_as_is(res, R"({"error":"forbidden"})", "application/json");
    return;
  }
  std::string text;
  if (int status = read_body_within(read_body, kMaxRequestBody, text)) return refuse(res, status);

  std::optional<InvokeBody> body = read_invoke_body(text);
  text.clear();
  if (!body) {
    res.status = 400;
    send_as_is(res, R"({"error":"the body must be {\"cmd\": name, \"args\": object}"})",
               "application/json");
    return;
  }
  std::string name = std::move(body->cmd);
  std::string args = std::move(body->args_json);

  // The answer arrives on any thread; this connection's thread waits for it.
  struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<shell::JsonText>> answer;
  };
  auto waiter = std::make_shared<Waiter>();
  auto reply = [waiter](Result<shell::JsonText> r) {
    std::lock_guard lock(waiter->mu);
    waiter->answer.emplace(std::move(r));
    waiter->cv.notify_one();
  };
  loop_.post([this, name = std::move(name), args = std::move(args), reply]() mutable {
    router_.route(std::move(name), std::move(args), "main", std::move(reply));
  });
  std::unique_lock lock(waiter->mu);
  waiter->cv.wait(lock, [&] { return waiter->answer.has_value(); });
  Result<shell::JsonText> answer = std::move(*waiter->answer);
  lock.unlock();
  // The answer's text is sent as it is between the two ends of {"ok": ...}: a large listing is
  // not copied again.
  if (answer.ok()) {
    send_wrapped(res, "{\"ok\":", std::move(answer.value().text), "}", "application/json");
  } else {
    send_as_is(res, compact(json{{"error", answer.error()}}), "application/json");
  }
}

}  // namespace cv::headless
