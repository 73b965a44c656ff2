// The checks of what the client sends: query encoding, body form and Content-Type, and the
// required query members. Each breach is one text.
#pragma once

#include <httplib.h>

#include <string>
#include <string_view>
#include <vector>

#include "routes.hpp"

namespace cv::testsvc {

// Every query member "key=value", joined by "&", with key and value encoded as the client's
// url_encode writes them: A-Z a-z 0-9 - . _ ~ as they are, every other byte as "%" and two
// upper-case hexadecimal digits ("%20" for a blank, never "+").
std::vector<std::string> check_query(std::string_view raw_query);
// The body and its Content-Type against what the route expects.
std::vector<std::string> check_body(BodyKind kind, const httplib::Request& req);
// The query members that the route needs and the request lacks.
std::vector<std::string> check_required_query(const Route& route, const httplib::Request& req);

}  // namespace cv::testsvc
