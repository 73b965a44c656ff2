// The depth bound of every parse of outside JSON: the helper's table, the page's command
// arguments and the settings file, and a service answer and a page call nested 100,000 deep
// through the development host, which must answer them as any other invalid JSON and live on.
#include "util/json_parse.hpp"

#include <gtest/gtest.h>

#include <string>

#include "commands/command_args.hpp"
#include "service/test_service.hpp"
#include "settings/settings.hpp"
#include "support/devhost.hpp"
#include "support/temp_folder.hpp"
#include "util/json.hpp"

namespace cv {
namespace {

// `depth` containers one inside the other around `core`: arrays, objects ({"k": ...}) or both
// in turn, the outermost an array.
enum class Shape { Arrays, Objects, Mixed };
std::string nested(size_t depth, Shape shape, const std::string& core = "1") {
  std::string open, close;
  for (size_t i = 0; i < depth; ++i) {
    bool array = shape == Shape::Arrays || (shape == Shape::Mixed && i % 2 == 0);
    open += array ? "[" : "{\"k\":";
    close.insert(0, array ? "]" : "}");
  }
  return open + core + close;
}

struct DepthCase {
  const char* name;
  std::string text;
  bool accepted;
};
class JsonDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(JsonDepth, RefusesOnlyWhatIsDeeperThanTheBound) {
  const DepthCase& c = GetParam();
  json value = parse_json(c.text);
  EXPECT_EQ(!value.is_discarded(), c.accepted);
  if (c.accepted) {
    EXPECT_EQ(compact(value), c.text);  // every event reached the tree
  }

  // The parse that watches its events holds the same bound.
  size_t events = 0;
  json watched = parse_json(c.text, [&](int, json::parse_event_t, json&) {
    ++events;
    return true;
  });
  EXPECT_EQ(!watched.is_discarded(), c.accepted);
  if (c.accepted) {
    EXPECT_EQ(watched, value);
  }
  EXPECT_GT(events, 0u);

  // So does the reading of a command's arguments.
  EXPECT_EQ(parse_arg_object(c.text).parsed, c.accepted);
}

const std::string kDeepString = "\"" + std::string(2000, '[') + std::string(2000, '{') + "\"";

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonDepth,
    ::testing::Values(
        DepthCase{"OneArray", nested(1, Shape::Arrays), true},
        DepthCase{"Arrays511", nested(511, Shape::Arrays), true},
        DepthCase{"Arrays512", nested(512, Shape::Arrays), true},
        DepthCase{"Arrays513", nested(513, Shape::Arrays), false},
        DepthCase{"Arrays100000", nested(100000, Shape::Arrays), false},
        DepthCase{"Objects512", nested(512, Shape::Objects), true},
        DepthCase{"Objects513", nested(513, Shape::Objects), false},
        DepthCase{"Mixed512", nested(512, Shape::Mixed), true},
        DepthCase{"Mixed513", nested(513, Shape::Mixed), false},
        DepthCase{"EmptyInnermost512", nested(511, Shape::Mixed, "[]"), true},
        DepthCase{"EmptyInnermost513", nested(512, Shape::Arrays, "{}"), false},
        // Brackets inside texts are letters, escaped quotes included.
        DepthCase{"BracketsInAText", nested(511, Shape::Arrays, kDeepString), true},
        DepthCase{"BracketsAfterAnEscapedQuote",
                  nested(512, Shape::Objects, "\"\\\"" + std::string(600, '[') + "\""), true},
        DepthCase{"BracketsInAKey",
                  "{\"" + std::string(1000, '[') + "\":" + nested(511, Shape::Arrays) + "}", true},
        // Depth is what is open at once: siblings of the bound's depth are fine.
        DepthCase{"SiblingsAtTheBound",
                  "[" + nested(511, Shape::Arrays) + "," + nested(511, Shape::Objects) + "]", true},
        DepthCase{"SecondSiblingTooDeep",
                  "[" + nested(511, Shape::Arrays) + "," + nested(512, Shape::Mixed) + "]", false},
        DepthCase{"InvalidStaysInvalid", "[1,]", false},
        DepthCase{"TextAfterTheValue", nested(3, Shape::Arrays) + "x", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsDepth, AFileNestedTooDeepReadsAsAnyInvalidFile) {
  Settings defaults;
  defaults.server_url = "https://default.example";
  auto file = [](size_t depth) {
    return R"({"serverUrl":"https://mine.example","other":)" + nested(depth, Shape::Mixed) + "}";
  };
  // The settings object itself is the first level.
  auto kept = decode_settings_text(file(511), defaults);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->server_url, "https://mine.example");
  EXPECT_FALSE(decode_settings_text(file(512), defaults));
  EXPECT_FALSE(decode_settings_text(file(100000), defaults));
}

// --- through the development host ----------------------------------------------------------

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
