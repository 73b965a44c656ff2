// The test service for one test or benchmark, reached without any proxy of the machine: it
// serves on loopback (TLS with its CA trusted through SSL_CERT_FILE, when asked), with one
// account and that account's app-link token. The environment is put back when the rig goes.
//
//   ServiceRig rig;
//   ASSERT_TRUE(rig.start({.https = true}).ok());
//   ... requests to rig.svc.base_url() with "Bearer " + rig.token ...
#pragma once

#include <string>

#include "service/test_service.hpp"
#include "support/environment.hpp"
#include "util/result.hpp"

namespace cv::test {

struct RigOptions {
  bool https = false;
  std::string email = "u1@example.com";  // "": no account
  std::string root = "/home/u1";
  std::string name;
};

class ServiceRig {
 public:
  Status start(const RigOptions& options = {});

  EnvironmentGuard env;  // declared first: restored after the service has stopped
  testsvc::TestService svc;
  std::string account;  // the account's id ("" without one)
  std::string token;    // its app-link token
};

}  // namespace cv::test
