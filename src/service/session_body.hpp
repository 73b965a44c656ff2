// A command body that works on a copy of the current session: without a session it answers
// current_session's text and sends nothing; otherwise the JSON value or the error text of fn.
#pragma once

#include <utility>

#include "api.hpp"
#include "core/command_bodies.hpp"

namespace cv {

template <class Fn>
CommandBody on_session(Fn fn) {
  return [fn](App& app, const Args& args) -> CommandResult {
    auto client = current_session(app.state());
    if (!client) return std::move(client).take_error();
    Result<json> reply = fn(*client, args);
    if (!reply) return std::move(reply).take_error();
    return answer(*reply);
  };
}

}  // namespace cv
