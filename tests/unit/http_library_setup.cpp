// The HTTP library is set up once before any test starts a thread, as the program does at start.
#include <gtest/gtest.h>

#include "net/http_client.hpp"

namespace {

class HttpLibrary : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(cv::net::init_http_library().ok()); }
};

const auto* const kHttpLibrary = ::testing::AddGlobalTestEnvironment(new HttpLibrary);

}  // namespace
