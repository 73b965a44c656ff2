/*
 * Adds the route through which a test sends a drop to the page: the body is parsed as a drop event
 * and, when valid, broadcast under the drop event's name.
 */
#include "shells/headless/drops.hpp"

#include "shell/drop_event.hpp"

namespace cv::headless {
namespace {

constexpr std::string_view kDropPath = "/test/drop";

}  // namespace

bool is_drop_route(std::string_view path) { return path == kDropPath; }

void add_drop_route(LoopbackServer& server, Authorizer authorized, Emitter emit) {
  server.Post(std::string(kDropPath),
              json_route(std::move(authorized),
                         [emit = std::move(emit)](const json& body, httplib::Response& res) {
                           auto event = shell::parse_drop_event(body);
                           // A body that is no drop event gets 400 with the parser's message, and
                           // no event is sent.
                           if (!event) return answer_error(res, 400, event.error());
                           emit(shell::kDropEventName, shell::drop_event_payload(*event));
                           answer_json(res, 200, json::object());
                         }));
}

}  // namespace cv::headless
