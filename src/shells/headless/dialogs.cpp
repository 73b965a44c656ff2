/*
 * Keeps the headless window's dialog calls and the answers a test queues for them, all under one
 * mutex. open records each call, then either replies at once with a queued answer or stores its
 * reply in waiting_. queue_answer either queues an answer or hands it to that stored reply.
 * Replies never run while mu_ is held.
 */
#include "shells/headless/dialogs.hpp"

#include <array>

namespace cv::headless {
namespace {

constexpr std::string_view kDialogPath = "/test/dialog";

// Accepts null, one string, or an array whose items are all strings; an empty array passes, while
// [1] or a bare number fails.
bool is_dialog_answer(const json& answer) {
  if (answer.is_null() || answer.is_string()) return true;
  if (!answer.is_array()) return false;
  for (const json& item : answer)
    if (!item.is_string()) return false;
  return true;
}

}  // namespace

TestDialogs::~TestDialogs() {
  // A reply still stored in waiting_ gets a failure here, so no dialog call is left without an
  // answer.
  if (waiting_) waiting_(fail("ウィンドウが閉じられました"));
}

bool TestDialogs::takes_body(std::string_view path) { return path == kDialogPath; }

void TestDialogs::open(shell::DialogKind kind, shell::ShellCommandCall& call) {
  auto options = shell::parse_dialog_options(call.args);
  std::unique_lock lock(mu_);
  // Every call is recorded, even one whose options fail to parse or that is refused as busy, so
  // GET /test/dialogs shows it too.
  calls_.push_back(json{{"kind", kind == shell::DialogKind::Open ? "open" : "save"},
                        {"options", shell::dialog_options_as_sent(call.args)}});
  if (!options) {
    lock.unlock();
    return call.reply(fail(options.error()));
  }
  // Only one call may wait at a time: a second dialog while one waits is refused rather than
  // queued behind it.
  if (waiting_) {
    lock.unlock();
    return call.reply(fail(shell::kDialogBusy));
  }
  if (answers_.empty()) {
    waiting_ = std::move(call.reply);
    return;
  }
  json answer = std::move(answers_.front());
  answers_.pop_front();
  lock.unlock();
  call.reply(shell::to_json_text(answer));
}

void TestDialogs::queue_answer(json answer) {
  std::unique_lock lock(mu_);
  if (!waiting_) {
    answers_.push_back(std::move(answer));
    return;
  }
  // The stored reply is taken out and cleared under the lock, so a dialog opened after this point
  // may wait again.
  shell::ReplyFn reply = std::move(waiting_);
  waiting_ = nullptr;
  lock.unlock();
  reply(shell::to_json_text(answer));
}

shell::ShellCommandTable TestDialogs::commands() {
  return {
      {"plugin:dialog|open",
       [this](shell::ShellCommandCall& c) { open(shell::DialogKind::Open, c); }},
      {"plugin:dialog|save",
       [this](shell::ShellCommandCall& c) { open(shell::DialogKind::Save, c); }},
  };
}

void TestDialogs::add_routes(LoopbackServer& server, const Authorizer& authorized) {
  server.Post(
      std::string(kDialogPath),
      json_route(authorized, [this](const json& body, httplib::Response& res) {
        if (!body.is_object() || !body.contains("answer") || !is_dialog_answer(body["answer"]))
          return answer_error(res, 400, "the body must be {\"answer\": null | path | [path, ...]}");
        queue_answer(body["answer"]);
        answer_json(res, 200, json::object());
      }));
  server.Get("/test/dialogs",
             [this, authorized](const httplib::Request& req, httplib::Response& res) {
               if (!authorized(req)) return answer_error(res, 401, "unauthorized");
               std::lock_guard lock(mu_);
               answer_json(res, 200, calls_);
             });
}

}  // namespace cv::headless
