// A service answer and a page call nested 100,000 deep through the development host: the host
// answers them as any other invalid JSON and lives on, and passes on what is not too deep as it
// came.
#include <gtest/gtest.h>

#include <string>

#include "service/test_service.hpp"
#include "support/devhost.hpp"
#include "support/nested_json.hpp"
#include "support/temp_folder.hpp"
#include "util/json.hpp"

namespace cv {
namespace {

using test::nested;
using test::Shape;

class DeepAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(svc.start().ok());
    std::string id = svc.store().add_account({.email = "deep@example.com", .root = "/home/d"});
    token = svc.store().add_token(id);
  }

  // The answer of `list` when the service answers `body` with `status`.
  json list_answered(test::DevHost& host, int status, const std::string& body) {
    testsvc::Fault fault;
    fault.path = "/api/list";
    fault.status = status;
    fault.body = body;
    svc.faults().add(fault);
    return host.invoke("list", {{"path", "/home/d/docs"}});
  }

  test::TempHome home;
  testsvc::TestService svc;
  std::string token;
};

TEST_F(DeepAnswerTest, AServiceAnswerNestedTooDeepIsInvalidJsonAndTheHostLivesOn) {
  test::DevHost host(home.environment());
  json signed_in = host.invoke("connect", {{"serverUrl", svc.base_url()}, {"token", token}});
  ASSERT_TRUE(signed_in.contains("ok")) << signed_in.dump();

  const std::string deep = nested(100000, Shape::Arrays);  // about 200 KB
  // A success whose body is no JSON value reads as null, which `list` answers as an empty
  // folder of that path.
  json not_json = list_answered(host, 200, "<html>");
  ASSERT_TRUE(not_json.contains("ok")) << not_json.dump();
  EXPECT_EQ(list_answered(host, 200, deep), not_json);
  EXPECT_EQ(list_answered(host, 200, nested(513, Shape::Mixed)), not_json);
  EXPECT_EQ(list_answered(host, 500, deep),
            (json{{"error", "サーバーエラー (500 Internal Server Error)"}}));

  // What is not too deep passes on as it came (inside the host's {"ok": ...}).
  json at_bound = list_answered(host, 200, nested(511, Shape::Arrays));
  ASSERT_TRUE(at_bound.contains("ok")) << at_bound.dump().substr(0, 200);
  EXPECT_EQ(compact(at_bound["ok"]), nested(511, Shape::Arrays));

  json listing = host.invoke("list", {{"path", "/home/d"}});
  EXPECT_TRUE(listing.contains("ok")) << listing.dump();
}

TEST_F(DeepAnswerTest, APageCallNestedTooDeepIsRefusedAsAnyInvalidCall) {
  test::DevHost host(home.environment());
  auto [status, invalid] = host.invoke_raw("{\"cmd\":");
  auto [deep_status, deep] =
      host.invoke_raw(R"({"cmd":"list","args":{"path":)" + nested(100000, Shape::Arrays) + "}}");
  EXPECT_EQ(status, 400);
  EXPECT_EQ(deep_status, status);
  EXPECT_EQ(deep, invalid);
  EXPECT_EQ(host.invoke("auto_connect"), (json{{"ok", nullptr}}));  // still there
}

}  // namespace
}  // namespace cv
