/*
 * Exercises the development host's dialog and drop routes from outside, as the page and the tests
 * reach them over HTTP. `test_route` makes one authorised or unauthorised request. `queue_answer`
 * and `dialog_calls` build on it to feed answers to dialog calls and to read back the record of
 * those calls. A dialog call that finds no queued answer blocks until one is queued, so the
 * ordering tests run it on another thread. The drop test first waits until the event stream is
 * open, then sends simulated drag steps and compares what reaches the page.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/devhost.hpp"
#include "support/event_reader.hpp"
#include "support/temp_folder.hpp"

namespace cv::test {
namespace {

// The error a dialog call gets while another call is still waiting for its answer.
constexpr const char* kBusy = "ダイアログはすでに開いています";

// One call of a test route: its status and parsed body.
std::pair<int, json> test_route(const DevHost& host, const std::string& method,
                                const std::string& path, const json& body = nullptr,
                                bool with_token = true) {
  // Each call opens its own client at the host's origin; passing false for `with_token` leaves out
  // the bearer header, so the tests can check the 401 refusals.
  httplib::Client client(host.origin());
  httplib::Headers headers;
  if (with_token) headers.emplace("Authorization", "Bearer " + host.token());
  // Only "GET" is treated specially; any other method string goes out as a POST whose body is the
  // compacted JSON.
  auto res = method == "GET" ? client.Get(path, headers)
                             : client.Post(path, headers, compact(body), "application/json");
  // A failed request yields status 0 and a null body, so a status assertion fails instead of
  // dereferencing a missing result.
  if (!res) return {0, json()};
  return {res->status, parse_json(res->body)};
}

// The ASSERT stops the calling test only when the route refuses the answer, since a failed
// assertion merely returns from this helper.
void queue_answer(const DevHost& host, const json& answer) {
  ASSERT_EQ(test_route(host, "POST", "/test/dialog", json{{"answer", answer}}).first, 200);
}

// The host records every dialog call in call order, each with its kind and options.
json dialog_calls(const DevHost& host) { return test_route(host, "GET", "/test/dialogs").second; }

TEST(DevHostDialogs, QueuedAnswersGoToTheCallsInTurnAndEveryCallIsRecorded) {
  TempHome home;
  DevHost host(home.environment());
  // Four answers are queued before any call, and the four calls below take them in that order: one
  // path, two paths, null, and a save path.
  queue_answer(host, "/home/u/a.txt");
  queue_answer(host, json::array({"/home/u/a.txt", "/home/u/b c.txt"}));
  queue_answer(host, nullptr);
  queue_answer(host, "/home/u/saved.zip");

  const json open_one = {{"options", {{"title", "選択"}}}};
  const json open_many = {{"options", {{"multiple", true}, {"directory", false}}}};
  const json save = {{"options", {{"defaultPath", "/home/u/report.zip"}}}};
  EXPECT_EQ(host.invoke("plugin:dialog|open", open_one), (json{{"ok", "/home/u/a.txt"}}));
  EXPECT_EQ(host.invoke("plugin:dialog|open", open_many),
            (json{{"ok", {"/home/u/a.txt", "/home/u/b c.txt"}}}));
  // This call has no options at all, yet the record below lists it with an empty options object.
  EXPECT_EQ(host.invoke("plugin:dialog|open", json::object()), (json{{"ok", nullptr}}));
  EXPECT_EQ(host.invoke("plugin:dialog|save", save), (json{{"ok", "/home/u/saved.zip"}}));

  EXPECT_EQ(dialog_calls(host), (json::array({
                                    {{"kind", "open"}, {"options", open_one["options"]}},
                                    {{"kind", "open"}, {"options", open_many["options"]}},
                                    {{"kind", "open"}, {"options", json::object()}},
                                    {{"kind", "save"}, {"options", save["options"]}},
                                })));
}

TEST(DevHostDialogs, ACallWaitsForItsAnswerAndASecondOneMeanwhileIsRefused) {
  TempHome home;
  DevHost host(home.environment());
  // Runs on another thread because invoke blocks until an answer is queued, and none is queued
  // yet.
  auto first = std::async(std::launch::async, [&] {
    return host.invoke("plugin:dialog|open", json{{"options", {{"directory", true}}}});
  });
  // Polls up to 500 times at 10 ms, about five seconds, until the host has recorded the waiting
  // call.
  for (int i = 0; i < 500 && dialog_calls(host).size() < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(dialog_calls(host).size(), 1u);
  // A timeout here shows that the first call is still blocked waiting for its answer.
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);

  // The save is refused at once while the open waits, so this invoke returns with no answer
  // queued.
  EXPECT_EQ(host.invoke("plugin:dialog|save", json{{"options", json::object()}}),
            (json{{"error", kBusy}}));
  // The only queued answer goes to the waiting open.
  queue_answer(host, "/home/u/folder");
  EXPECT_EQ(first.get(), (json{{"ok", "/home/u/folder"}}));

  // The refused call did not take an answer: the next one waits for its own again.
  queue_answer(host, nullptr);
  EXPECT_EQ(host.invoke("plugin:dialog|save", json::object()), (json{{"ok", nullptr}}));
  // Three calls are recorded: the waiting open, the refused save and the last save, so a refused
  // call is still recorded.
  EXPECT_EQ(dialog_calls(host).size(), 3u);
}

TEST(DevHostDialogs, RefusesOptionsOfTheWrongType) {
  TempHome home;
  DevHost host(home.environment());
  // Each value has the wrong type: a string for multiple, a number for title, an array for
  // defaultPath, and a string in place of the whole options object.
  for (const json& options : {json{{"multiple", "yes"}}, json{{"title", 5}},
                              json{{"defaultPath", json::array()}}, json("a")}) {
    SCOPED_TRACE(compact(options));
    EXPECT_EQ(host.invoke("plugin:dialog|open", json{{"options", options}}),
              (json{{"error", "ダイアログの指定が正しくありません"}}));
  }
  // Nulls are the defaults, and a refused call leaves no dialog open.
  queue_answer(host, "/x");
  // A null title passes as the default, and this call takes the answer queued after the refusals.
  EXPECT_EQ(host.invoke("plugin:dialog|open", json{{"options", {{"title", nullptr}}}}),
            (json{{"ok", "/x"}}));
}

TEST(DevHostDialogs, TestRoutesNeedTheTokenAndAWellFormedBody) {
  TempHome home;
  DevHost host(home.environment());
  // Without the bearer header, all three test routes answer 401, the GET as well as both POSTs.
  EXPECT_EQ(test_route(host, "POST", "/test/dialog", json{{"answer", "/x"}}, false).first, 401);
  EXPECT_EQ(test_route(host, "POST", "/test/drop", json{{"type", "leave"}}, false).first, 401);
  EXPECT_EQ(test_route(host, "GET", "/test/dialogs", nullptr, false).first, 401);

  // Refused with 400: no answer, a number, an array holding a non-string, and an array as the
  // whole body.
  for (const json& body :
       {json::object(), json{{"answer", 5}}, json{{"answer", {"/a", 1}}}, json::array()}) {
    SCOPED_TRACE(compact(body));
    EXPECT_EQ(test_route(host, "POST", "/test/dialog", body).first, 400);
  }
  // Refused drop bodies: no type, an unknown type, a relative path, paths given as a string, and a
  // position without y.
  for (const json& body :
       {json::object(), json{{"type", "hover"}}, json{{"type", "drop"}, {"paths", {"relative/a"}}},
        json{{"type", "drop"}, {"paths", "/a"}},
        json{{"type", "over"}, {"position", {{"x", 1}}}}}) {
    SCOPED_TRACE(compact(body));
    EXPECT_EQ(test_route(host, "POST", "/test/drop", body).first, 400);
  }
  // Nothing refused was queued.
  EXPECT_EQ(dialog_calls(host), json::array());
}

TEST(DevHostDrops, ASimulatedDropReachesThePageAsTheWindowSendsIt) {
  TempHome home;
  DevHost host(home.environment());
  EventReader events(host);
  // The over step carries paths and the leave step carries a position; the expected payloads below
  // show that the host drops both.
  const json steps[] = {
      {{"type", "enter"},
       {"paths", {"/home/u/a.txt", "/home/u/dir"}},
       {"position", {{"x", 10}, {"y", 20}}}},
      {{"type", "over"}, {"paths", {"/ignored"}}, {"position", {{"x", 11.5}, {"y", 21}}}},
      {{"type", "leave"}, {"position", {{"x", 1}, {"y", 2}}}},
      {{"type", "drop"}, {"paths", {"/home/u/a.txt"}}, {"position", {{"x", 12}, {"y", 22}}}},
  };
  // The stream is open once an event through it arrives: leaves are sent until one does.
  for (int i = 0; i < 500 && events.records().empty(); ++i) {
    // Each pass sends a leave and then waits up to 20 ms, for at most 500 passes, until any record
    // has arrived.
    ASSERT_EQ(test_route(host, "POST", "/test/drop", json{{"type", "leave"}}).first, 200);
    // The predicate never holds, so this only waits the 20 ms while records may come in.
    events.wait([] { return false; }, std::chrono::milliseconds(20));
  }
  // The steps are sent only once the stream carries events, so none of them is lost.
  for (const json& step : steps) ASSERT_EQ(test_route(host, "POST", "/test/drop", step).first, 200);
  // Collection ends at the drop payload, the last step sent.
  std::vector<ordered_json> seen =
      events.wait_until([](const ordered_json& r) { return r["payload"]["type"] == "drop"; });
  std::vector<json> payloads;
  for (const ordered_json& record : seen) {
    EXPECT_EQ(record["event"], "window-drag-drop");
    // Re-parsing the dump into plain json lets the payload compare with the expected values
    // regardless of key order.
    json payload = json::parse(record["payload"].dump());
    // Only leaves seen before any other payload are skipped, so the warm-up leaves go and the
    // step's own leave stays.
    if (payloads.empty() && payload["type"] == "leave") continue;
    payloads.push_back(payload);
  }
  // Positions come back as floats (10 becomes 10.0), over and leave get empty paths, and the leave
  // has no position.
  EXPECT_EQ(
      payloads,
      (std::vector<json>{
          {{"type", "enter"},
           {"paths", {"/home/u/a.txt", "/home/u/dir"}},
           {"position", {{"x", 10.0}, {"y", 20.0}}}},
          {{"type", "over"}, {"paths", json::array()}, {"position", {{"x", 11.5}, {"y", 21.0}}}},
          {{"type", "leave"}, {"paths", json::array()}},
          {{"type", "drop"},
           {"paths", {"/home/u/a.txt"}},
           {"position", {{"x", 12.0}, {"y", 22.0}}}},
      }));
}

}  // namespace
}  // namespace cv::test
