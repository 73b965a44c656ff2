// What the development host's test routes share: the token check they are given, JSON answers,
// and POST routes whose body is read only after the token and only as JSON.
#pragma once

#include <httplib.h>

#include <functional>
#include <string>

#include "util/json.hpp"

namespace cv::headless {

using Authorizer = std::function<bool(const httplib::Request&)>;

void answer_json(httplib::Response& res, int status, const json& body);
void answer_error(httplib::Response& res, int status, std::string text);

// A POST route whose body, once the token is checked, is read as JSON (400 otherwise) and
// handed to `f`.
using JsonRoute = std::function<void(const json& body, httplib::Response& res)>;
httplib::Server::HandlerWithContentReader json_route(Authorizer authorized, JsonRoute f);

}  // namespace cv::headless
