// The listing answer written in one pass from the reply's text: byte for byte the text of the
// parsed tree with "rel" set (add_rel_paths and the listing's own "rel", written compact), for
// replies of every shape, and a refusal (so that the tree decides) for what it does not take.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "service/listing_text.hpp"
#include "service/remote_files.hpp"
#include "support/arriving_text.hpp"
#include "support/service_rig.hpp"

namespace cv {
namespace {

constexpr const char* kRoot = "/home/u1";
constexpr const char* kListingRel = "/docs";

// The answer as the parsed tree gives it, or nothing for a reply the parser refuses.
std::optional<std::string> tree_answer(const std::string& reply) {
  json value = parse_json(reply);
  if (value.is_discarded()) return std::nullopt;
  if (value.is_null()) value = json::object();
  if (!value.is_object()) return compact(value);
  service::add_rel_paths(value, kRoot);
  value["rel"] = kListingRel;
  return compact(value);
}

struct PassCase {
  const char* name;
  std::string reply;
  bool taken;  // false: the pass leaves this reply to the tree
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

class ListingPass : public ::testing::TestWithParam<PassCase> {};

TEST_P(ListingPass, WritesWhatTheTreeWritesOrLeavesItToTheTree) {
  const auto fast = service::listing_with_rel(GetParam().reply, kRoot, kListingRel);
  if (!GetParam().taken) {
    EXPECT_EQ(fast, std::nullopt);
  } else {
    ASSERT_TRUE(fast.has_value());
    EXPECT_EQ(*fast, tree_answer(GetParam().reply));
  }
  // Read as it arrives, cut anywhere (inside texts, escapes, characters, numbers, words), the
  // pass gives what it gives the whole reply.
  for (size_t piece : {1, 2, 3, 5, 64}) {
    test::ArrivingText reply(GetParam().reply, piece);
    EXPECT_EQ(service::listing_with_rel(reply, GetParam().reply.size(), kRoot, kListingRel), fast)
        << "in pieces of " << piece;
  }
}

// A listing whose innermost array is `depth` + 2 deep, the listing itself counted.
std::string nested(int depth) {
  return R"({"files":[)" + std::string(depth, '[') + std::string(depth, ']') + "]}";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ListingPass,
    ::testing::Values(
        PassCase{
            "SortedListing",
            R"({"files":[{"last_modified":"2024-01-02T03:04:05Z","name":"a.txt","path":"/home/u1/docs/a.txt","size":12,"type":"file"}],"folders":[{"empty":false,"file_count":3,"folder_count":0,"last_modified":"x","name":"sub","path":"/home/u1/docs/sub","size":0,"type":"folder"}],"path":"/home/u1/docs"})",
            true},
        PassCase{"WhiteSpace",
                 " \r\n\t{ \"files\" : [ { \"path\" : \"/home/u1/a\" , \"size\" : 1 } ] , "
                 "\"path\" :\"/home/u1\"}\n ",
                 true},
        PassCase{
            "KeysOutOfOrder",
            R"({"path":"/home/u1","folders":[{"type":"folder","path":"/home/u1/d","name":"d"}],"files":[{"size":2,"name":"b","path":"/home/u1/b","type":"file"}]})",
            true},
        PassCase{"KeyGivenTwice",
                 R"({"files":[{"path":"/home/u1/a","path":"/home/u1/b","size":1,"size":2}]})",
                 true},
        PassCase{"PathTwiceLastNotText", R"({"files":[{"path":"/home/u1/a","size":1,"path":7}]})",
                 true},
        PassCase{"RelSent",
                 R"({"files":[{"name":"a","path":"/home/u1/a","rel":"old","size":1}],"rel":"x"})",
                 true},
        PassCase{"RelSentWithoutPath", R"({"files":[{"name":"a","rel":"kept"}]})", true},
        PassCase{"RelOnlyKey", R"({"rel":"x"})", true},
        PassCase{"NoPathOrNotText",
                 R"({"files":[{"path":5},{"path":null},{"name":"x"},"text",7,null,[1],{}]})", true},
        PassCase{
            "NestedArraysGetNoRel",
            R"({"files":[[{"path":"/home/u1/a"}]],"folders":[{"path":"/home/u1/b","sub":{"path":"/home/u1/c"}}]})",
            true},
        PassCase{
            "FoldersNotAnArray",
            R"({"folders":{"path":"/home/u1/a"},"files":"none","other":[{"path":"/home/u1/b"}]})",
            true},
        PassCase{"OutsideTheRoot",
                 R"({"files":[{"path":"/archive/x"},{"path":"/home/u1"},{"path":"home/u1//d"}]})",
                 true},
        PassCase{"Empty", "{}", true},
        PassCase{
            "EscapesInTexts",
            R"({"files":[{"name":"q\"b\\s\/t\b\f\n\r\t\u0000\u001f\u007f\u00e9\u3042\ud83d\ude00","path":"/home/u1/\u00e9 \"x\""}]})",
            true},
        PassCase{"EscapedKeys",
                 R"({"files":[{"p\u0061th":"/home/u1/a","\u0072el":"old","z\"":1,"a\n":2}]})",
                 true},
        PassCase{"Utf8AsItIs",
                 R"({"files":[{"name":"議事録 #1 & 見積書.pdf","path":"/home/u1/写真/日没.jpg"}]})",
                 true},
        PassCase{
            "Numbers",
            R"({"n":[0,-0,7,-7,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809,1.5,-0.0,1e3,1E+2,2.5e-3,0.1,123456789012345678901234567890,1.7976931348623157e308]})",
            true},
        PassCase{"Literals", R"({"a":true,"b":false,"c":null,"d":[true,false,null]})", true},
        PassCase{"AtTheDepthBound", nested(service::kListingPassDepth - 2), true},
        PassCase{"Null", "null", false}, PassCase{"Array", R"([{"path":"/home/u1/a"}])", false},
        PassCase{"Text", R"("x")", false}, PassCase{"Nothing", "", false},
        PassCase{"TrailingText", R"({"files":[]} x)", false},
        PassCase{"TwoValues", R"({}{})", false},
        PassCase{"Unterminated", R"({"files":[{"path":"/home/u1/a")", false},
        PassCase{"TrailingComma", R"({"files":[1,]})", false},
        PassCase{"LeadingZero", R"({"n":01})", false}, PassCase{"BareDot", R"({"n":1.})", false},
        PassCase{"NumberOverflow", R"({"n":1e400})", false},
        PassCase{"ControlCharacterInText", "{\"a\":\"x\ty\"}", false},
        PassCase{"ControlCharacterPastEightBytes", "{\"a\":\"abcdefghijk\x01lmnopq\"}", false},
        PassCase{"IllFormedUtf8PastEightBytes", "{\"a\":\"abcdefghijk\xE3\x81lmn\"}", false},
        PassCase{"QuoteAndBackslashPastEightBytes",
                 R"({"files":[{"path":"/home/u1/abcdefghij\\klmnopqrs\"tuvwxyz0123456789"}]})",
                 true},
        PassCase{"BadEscape", R"({"a":"\x"})", false},
        PassCase{"LoneLowSurrogate", R"({"a":"\udc00"})", false},
        PassCase{"HighSurrogateAlone", R"({"a":"\ud800x"})", false},
        PassCase{"IllFormedUtf8", "{\"a\":\"\xC3\x28\"}", false},
        PassCase{"EncodedSurrogate", "{\"a\":\"\xED\xA0\x80\"}", false},
        PassCase{"OverlongUtf8", "{\"a\":\"\xC0\xAF\"}", false},
        PassCase{"ByteOrderMark", "\xEF\xBB\xBF{}", false},
        PassCase{"PastTheDepthBound", nested(service::kListingPassDepth - 1), false},
        PassCase{"FarPastTheDepthBound", nested(100'000), false}),
    [](const auto& info) { return std::string(info.param.name); });

// Members held to be sorted are bounded, in one object and in all the objects open at once;
// past the bound the tree decides (within its own bound of values). Members in order, and
// objects sorted one after another, hold nothing.
struct SortedBoundCase {
  const char* name;
  std::string reply;
  size_t bound;
  bool taken;
};
void PrintTo(const SortedBoundCase& c, std::ostream* os) { *os << c.name; }
class ListingPassSortedBound : public ::testing::TestWithParam<SortedBoundCase> {};

TEST_P(ListingPassSortedBound, LeavesTheRestToTheTree) {
  const auto& c = GetParam();
  const auto fast = service::listing_with_rel(c.reply, kRoot, kListingRel, c.bound);
  EXPECT_EQ(fast.has_value(), c.taken);
  if (fast) {
    EXPECT_EQ(*fast, tree_answer(c.reply));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ListingPassSortedBound,
    ::testing::Values(
        SortedBoundCase{"OneObjectAtTheBound", R"({"files":[{"b":1,"a":2,"c":3}]})", 4, true},
        SortedBoundCase{"OneObjectPastTheBound", R"({"files":[{"b":1,"a":2,"c":3,"d":4}]})", 3,
                        false},
        SortedBoundCase{"KeysGivenTwiceCount", R"({"files":[{"a":1,"a":2,"a":3}]})", 2, false},
        SortedBoundCase{"OneAfterAnother",
                        R"({"files":[{"b":1,"a":2},{"b":1,"a":2},{"b":1,"a":2},{"b":1,"a":2}]})", 2,
                        true},
        // The listing's members (path after files) are held while its entries are sorted.
        SortedBoundCase{"NestedHeldAtOnce", R"({"path":"/home/u1","files":[{"b":1,"a":2}]})", 3,
                        false},
        SortedBoundCase{"NestedWithinTheBound", R"({"path":"/home/u1","files":[{"b":1,"a":2}]})", 4,
                        true},
        SortedBoundCase{"InOrderHoldsNothing", R"({"files":[{"a":1,"b":2,"c":3,"d":4}]})", 0,
                        true}),
    [](const auto& info) { return std::string(info.param.name); });

// A large listing as the test service sends it: the pass and the tree agree byte for byte, and
// so do the two paths of the `list` command.
TEST(ListingPassOnALargeListing, MatchesTheTreeByteForByte) {
  test::ServiceRig rig;
  ASSERT_TRUE(rig.start().ok());
  for (int i = 0; i < 20'000; ++i) {
    const std::string n = std::to_string(i);
    rig.svc.store().put_file(
        rig.account, "big/" + (i % 3 == 0 ? "議事録 " + n + " & #.pdf" : "f\"" + n + "\\.txt"),
        std::string(static_cast<size_t>(i % 97), 'x'));
  }
  rig.svc.store().put_folder(rig.account, "big/sub folder");
  auto client = service::build_http_client(
      rig.svc.base_url(), service::Credential{service::Credential::Kind::BearerToken, rig.token});
  ASSERT_TRUE(client.ok()) << client.error();
  client->account_root = kRoot;

  auto tree = service::list_folder(*client, "/home/u1/big");
  ASSERT_TRUE(tree.ok()) << tree.error();
  ASSERT_EQ((*tree)["files"].size(), 20'000u);
  auto text = service::list_answer(*client, "/home/u1/big");
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text->text, compact(*tree));

  auto reply = service::get_json(*client, "/api/list?path=" + net::url_encode("/home/u1/big"));
  ASSERT_TRUE(reply.ok());
  const auto fast = service::listing_with_rel(compact(*reply), kRoot, "/big");
  ASSERT_TRUE(fast.has_value());
  EXPECT_EQ(*fast, text->text);
  EXPECT_THAT(rig.svc.log().violations(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace cv
