// A command body that works on a copy of the current session: without a session it answers
// current_session's text and sends nothing; otherwise the JSON value (or the answer's text) or
// the error text of fn.
#pragma once

#include <type_traits>
#include <utility>

#include "commands/command_row.hpp"
#include "service/session.hpp"

namespace cv::service {

template <class Fn>
CommandBody on_session(Fn fn) {
  return [fn](AppHandle& app, const Args& args) -> CommandResult {
    auto client = current_session(app.state());
    if (!client) return std::move(client).take_error();
    auto reply = fn(*client, args);
    if (!reply) return std::move(reply).take_error();
    if constexpr (std::is_same_v<std::decay_t<decltype(*reply)>, shell::JsonText>)
      return std::move(*reply);  // already the answer's text
    else
      return to_json_text(*reply);
  };
}

}  // namespace cv::service
