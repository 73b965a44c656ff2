// The depth and value bounds of every parse of outside JSON: the helper's table, the page's command
// arguments and the settings file (a service answer and a page call nested 100,000 deep through
// the development host are in tests/headless/json_depth_devhost_test.cpp).
#include "util/json_parse.hpp"

#include <gtest/gtest.h>

#include <string>

#include "commands/command_args.hpp"
#include "settings/settings.hpp"
#include "support/nested_json.hpp"
#include "util/json.hpp"

namespace cv {
namespace {

using test::nested;
using test::Shape;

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

// The bound of values: every scalar, array and object counts, keys do not; a text of more is
// refused and told apart from one that is not JSON.
struct ValuesCase {
  const char* name;
  std::string text;
  size_t bound;
  bool accepted;
  bool too_many;
};
class JsonValues : public ::testing::TestWithParam<ValuesCase> {};

TEST_P(JsonValues, RefusesMoreThanTheBound) {
  const ValuesCase& c = GetParam();
  const JsonParse parsed = parse_json_counted(c.text, c.bound);
  EXPECT_EQ(!parsed.value.is_discarded(), c.accepted);
  EXPECT_EQ(parsed.too_many_values, c.too_many);
  if (c.accepted) {
    EXPECT_EQ(compact(parsed.value), c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonValues,
    ::testing::Values(ValuesCase{"OneScalar", "7", 1, true, false},
                      ValuesCase{"EmptyArrayIsOne", "[]", 1, true, false},
                      ValuesCase{"ArrayAndItems", "[1,2,3]", 4, true, false},
                      ValuesCase{"ArrayAndItemsOver", "[1,2,3]", 3, false, true},
                      ValuesCase{"KeysAreNoValues", R"({"a":{},"b":null})", 3, true, false},
                      ValuesCase{"EmptyObjects", "[{},{},{},{}]", 4, false, true},
                      ValuesCase{"KeysGivenTwiceCount", R"({"a":1,"a":2})", 2, false, true},
                      ValuesCase{"InvalidWithinTheBound", "[1,]", 10, false, false},
                      ValuesCase{"InvalidPastTheBound", "[1,2,3,x", 2, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Every parse of outside input holds the default bound, the page's arguments among them.
TEST(JsonValuesBound, HoldsForEveryParse) {
  auto zeros = [](size_t n) {  // an array of n zeros: n + 1 values
    std::string text = "[0";
    for (size_t i = 1; i < n; ++i) text += ",0";
    return text + "]";
  };
  const std::string over = zeros(kMaxJsonValues);
  EXPECT_TRUE(parse_json_counted(over).too_many_values);
  EXPECT_TRUE(parse_json(over).is_discarded());
  EXPECT_FALSE(parse_arg_object(over).parsed);
  EXPECT_FALSE(parse_json(zeros(kMaxJsonValues - 1)).is_discarded());  // the bound exactly
}

TEST(SettingsDepth, AFileNestedTooDeepReadsAsAnyInvalidFile) {
  settings::Settings defaults;
  defaults.server_url = "https://default.example";
  auto file = [](size_t depth) {
    return R"({"serverUrl":"https://mine.example","other":)" + nested(depth, Shape::Mixed) + "}";
  };
  // The settings object itself is the first level.
  auto kept = settings::decode_settings_text(file(511), defaults);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->server_url, "https://mine.example");
  EXPECT_FALSE(settings::decode_settings_text(file(512), defaults));
  EXPECT_FALSE(settings::decode_settings_text(file(100000), defaults));
}

}  // namespace
}  // namespace cv
