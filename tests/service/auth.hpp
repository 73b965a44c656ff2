// The credential of a request: Authorization "Bearer <token>" or Cookie "session=<value>".
#pragma once

#include <httplib.h>

#include <string>
#include <vector>

#include "store.hpp"

namespace cv::testsvc {

struct AuthCheck {
  std::string account_id;               // set when the credential names an account
  std::string error;                    // the 401 text otherwise
  std::vector<std::string> violations;  // credential headers the client must never send
};

AuthCheck authenticate(const Store& store, const httplib::Request& req);

}  // namespace cv::testsvc
