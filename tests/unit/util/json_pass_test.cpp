// The pieces of a one-pass JSON writer against the parsed tree: every scalar it takes is written
// as compact() writes the parsed value, and it refuses what the parser refuses.
#include "util/json_pass.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/json.hpp"

namespace cv {
namespace {

// The scalar at the start of `text` as the pass writes it, or nothing when it refuses it.
std::optional<std::string> pass_scalar(std::string_view text) {
  JsonPassReader in(text);
  JsonPassOut out(0);
  bool taken = false;
  switch (in.peek()) {
    case '"': {
      JsonPassText t;
      taken = in.string(t);
      if (taken) t.write(out);
      break;
    }
    case 't':
      taken = in.literal(out, "true");
      break;
    case 'f':
      taken = in.literal(out, "false");
      break;
    case 'n':
      taken = in.literal(out, "null");
      break;
    default:
      taken = in.number(out);
  }
  if (!taken || !in.at_end()) return std::nullopt;
  return std::move(out).take();
}

TEST(JsonPass, WritesEveryScalarAsTheTreeDoes) {
  const std::vector<std::string> taken = {
      "0",
      "-0",
      "7",
      "-12",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "1.5",
      "-0.0",
      "1e2",
      "1E-2",
      "2.50",
      "true",
      "false",
      "null",
      R"("")",
      R"("plain text")",
      R"("\u00e9\u00E9")",
      R"("\ud83d\ude00")",
      R"("\"\\\/\b\f\n\r\t")",
      R"("\u0001\u001f\u007f")",
      "\"\xc3\xa9\"",
      "\"\xf0\x9f\x98\x80 eight bytes at a time \\n then\"",
      R"("a\u0000b")",
  };
  for (const std::string& text : taken) {
    const json tree = parse_json(text);
    ASSERT_FALSE(tree.is_discarded()) << text;
    EXPECT_EQ(pass_scalar(text), compact(tree)) << text;
  }
}

TEST(JsonPass, RefusesWhatTheParserRefuses) {
  const std::vector<std::string> refused = {
      "01",           "-",
      "1.",           ".5",
      "1e",           "+1",
      "1e400",        "tru",
      "nul",          R"("open)",
      R"("\x")",      R"("\u12")",
      R"("\ud83d")",  R"("\ud83d\u0041")",
      R"("\ude00")",  "\"a\x01\"",
      "\"\xc3\"",     "\"\xed\xa0\x80\"",
      "\"\xc0\xaf\"",
  };
  for (const std::string& text : refused) {
    EXPECT_TRUE(parse_json(text).is_discarded()) << text;
    EXPECT_EQ(pass_scalar(text), std::nullopt) << text;
  }
}

struct Member {
  std::string key;
  int value;
};

TEST(JsonPass, SortsMembersByTheirBytesAndTheLastOfAKeyHolds) {
  std::vector<Member> members = {{"b", 1}, {"a", 2}, {"\xc3\xa9", 3}, {"B", 4}, {"a", 5}, {"", 6}};
  sort_members(members);
  std::vector<std::pair<std::string, int>> got;
  for (const Member& m : members) got.emplace_back(m.key, m.value);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{
                     {"", 6}, {"B", 4}, {"a", 5}, {"b", 1}, {"\xc3\xa9", 3}}));
  // The tree's own order, for the same keys.
  EXPECT_EQ(compact(json::parse(R"({"b":1,"a":2,"é":3,"B":4,"a":5,"":6})")),
            R"({"":6,"B":4,"a":5,"b":1,"é":3})");
}

// The writer's room is readied a step at a time and grows past what it was given: the text is
// what plain appends give, for small and large starts, runs that cross a step or the whole
// room at once, and writing again from an earlier point.
TEST(JsonPass, WritesTheSameTextHoweverItsRoomGrows) {
  const std::string big(700 * 1024, 'x');
  for (size_t capacity : {size_t{0}, size_t{100}, size_t{300} << 10, size_t{2} << 20}) {
    JsonPassOut out(capacity);
    std::string expected;
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 50'000; ++i) {
        out.put(static_cast<char>('a' + i % 26));
        expected += static_cast<char>('a' + i % 26);
      }
      out.append(big);
      expected += big;
      out.string("q\"\n");
      expected += "\"q\\\"\\n\"";
      out.resize(out.size() - 10);  // dropped as a pass drops what it writes again
      expected.resize(expected.size() - 10);
    }
    EXPECT_EQ(std::move(out).take(), expected) << "from a capacity of " << capacity;
  }
}

}  // namespace
}  // namespace cv
