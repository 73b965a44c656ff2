// The parts of the media server that work on text alone: the range asked of the service, the
// request head within its limits, the target's path and query, and the answer made of a
// service reply with its header filter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "previews/media_proxy.hpp"
#include "previews/media_range.hpp"
#include "previews/media_request.hpp"

namespace cv {
namespace {

// The largest value parse_u64_decimal accepts, 2^64 - 1 in decimal; the cases below use it to
// probe overflow at the edge.
constexpr const char* kMax = "18446744073709551615";

// A page of nullopt stands for a request that carried no Range header at all.
struct RangeCase {
  std::optional<std::string> page;
  std::string sent;
};

// A missing end is bounded to start + 4194303, so a piece never exceeds 4194304 bytes:
// "bytes=100-99999999" becomes 100-4194403. A suffix is capped at 4194304. Anything malformed, in
// another unit, or with an empty first range falls back to the first piece, 0-4194303. A start of
// 2^64 - 1 keeps its end at 2^64 - 1 instead of wrapping.
TEST(MediaRange, ThePageRangeBecomesOneBoundedRangeForTheService) {
  const std::vector<RangeCase> cases = {
      {std::nullopt, "bytes=0-4194303"},
      {"bytes=0-", "bytes=0-4194303"},
      {"bytes=100-200", "bytes=100-200"},
      {"bytes=100-99999999", "bytes=100-4194403"},
      {"BYTES= 5 - 10", "bytes=5-10"},
      {"bytes=0-100,200-300", "bytes=0-100"},
      {"bytes=-500", "bytes=-500"},
      {"bytes=-99999999", "bytes=-4194304"},
      {"bytes=-", "bytes=-4194304"},
      {"bytes=-x", "bytes=-4194304"},
      {"bytes=5-x", "bytes=5-4194308"},
      {"bytes=x-5", "bytes=0-4194303"},
      {"bytes=", "bytes=0-4194303"},
      {"bytes=,5-6", "bytes=0-4194303"},
      {"items=0-5", "bytes=0-4194303"},
      {"byte=0-", "bytes=0-4194303"},
      {"bytes", "bytes=0-4194303"},
      {std::string("bytes=") + kMax + "-", std::string("bytes=") + kMax + "-" + kMax},
      {"bytes=18446744073709551616-", "bytes=0-4194303"},  // past 2^64 - 1: malformed
      {"bytes=200-100", "bytes=200-100"},                  // the service decides
      {"bytes=+7-+9", "bytes=7-9"},
      {"bytes=7", "bytes=7-4194310"},  // no "-": no end
      {"bytes=-+12", "bytes=-12"},
      {"bytes=1 2-3", "bytes=0-4194303"},
  };
  // Each case runs under its own trace, so a failure names the page range that caused it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page.value_or("(none)"));
    // media_range_to_service takes an optional view. The view points into c.page, which outlives
    // the call within this iteration.
    std::optional<std::string_view> page;
    if (c.page) page = *c.page;
    EXPECT_EQ(previews::media_range_to_service(page), c.sent);
  }
}

// Only an optional "+" and ASCII digits are accepted. Blanks, a sign of "-", hex, fractions and
// any value past 2^64 - 1 give nullopt.
TEST(MediaRange, DecimalNumbersTakeAPlusAndDigitsOnly) {
  EXPECT_EQ(previews::parse_u64_decimal("0"), 0u);
  EXPECT_EQ(previews::parse_u64_decimal("+42"), 42u);
  EXPECT_EQ(previews::parse_u64_decimal(kMax), UINT64_MAX);
  for (const char* bad : {"", "+", "-1", " 1", "1 ", "0x10", "18446744073709551616", "1.0"})
    EXPECT_EQ(previews::parse_u64_decimal(bad), std::nullopt) << bad;
}

// An expected value of nullopt means the header must be rejected.
struct ContentRangeCase {
  std::string value;
  std::optional<previews::ContentRange> expected;
};

// Only the lower-case word "bytes" is accepted, followed by start-end/total. Blanks and tabs may
// stand around each part, and "*" as the total leaves it unknown. A start after the end ("10-5")
// is still parsed, so the caller must handle it. Trailing DEL or non-ASCII bytes reject the whole
// value.
TEST(MediaRange, ContentRangeIsReadOnlyInItsOneForm) {
  // Wraps the three numbers in an optional so they fit the expected field of a case.
  auto range = [](uint64_t s, uint64_t e, std::optional<uint64_t> t) {
    return std::optional<previews::ContentRange>(previews::ContentRange{s, e, t});
  };
  const std::vector<ContentRangeCase> cases = {
      {"bytes 0-1023/5000", range(0, 1023, 5000)},
      {"  bytes   7 - 9 / 10 ", range(7, 9, 10)},
      {"bytes\t0-1/2", range(0, 1, 2)},
      {"bytes 0-4194303/*", range(0, 4194303, std::nullopt)},
      {"bytes 10-5/100", range(10, 5, 100)},
      {"bytes */5000", std::nullopt},
      {"Bytes 0-1/2", std::nullopt},
      {"bytes 0-1", std::nullopt},
      {"bytes 0/2", std::nullopt},
      {"bytes x-1/2", std::nullopt},
      {"bytes 0-1/x", std::nullopt},
      {"bytes 0-1/2\x7f", std::nullopt},
      {"bytes 0-1/2\xc3\xa9", std::nullopt},
      {"byte", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto got = previews::parse_content_range(c.value);
    // Asserted rather than expected, because the field checks below dereference both optionals.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    // Rejected values have no fields to compare.
    if (!got) continue;
    EXPECT_EQ(got->start, c.expected->start);
    EXPECT_EQ(got->end, c.expected->end);
    EXPECT_EQ(got->total, c.expected->total);
  }
}

struct DecodeCase {
  std::string in;
  std::string out;
};

// A "%" not followed by two hex digits stays literal, and "+" is not turned into a space. Decoded
// bytes that do not form valid UTF-8 become U+FFFD (EF BF BD), so a truncated "%E3%81" yields one
// replacement character. Decoding runs once, so "%2541" ends as "%41".
TEST(MediaTarget, PercentDecodingKeepsWhatIsNotAnEscape) {
  const std::vector<DecodeCase> cases = {
      {"a%2Fb", "a/b"},
      {"%zz", "%zz"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"a+b", "a+b"},
      {"%E3%81%82", "\xE3\x81\x82"},
      {"%e3%81%82", "\xE3\x81\x82"},
      {"%FF", "\xEF\xBF\xBD"},
      {"x%E3%81", "x\xEF\xBF\xBD"},
      {"%2541", "%41"},  // decoded once
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(previews::percent_decode(c.in), c.out) << c.in;
}

// The query splits at "&" and empty pieces are skipped. A value runs from the first "=" to the end
// of its piece, a key with no "=" gets an empty value, the later of two equal keys wins, and both
// keys and values are percent-decoded.
TEST(MediaTarget, QueryPairsAndTheEndpointWord) {
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(previews::parse_query("ep=video&ep=view"), (Map{{"ep", "view"}}));
  EXPECT_EQ(previews::parse_query("ep"), (Map{{"ep", ""}}));
  EXPECT_EQ(previews::parse_query("&&a=1&&b=x=y&"), (Map{{"a", "1"}, {"b", "x=y"}}));
  EXPECT_EQ(previews::parse_query("st%61mp=a%20b&%65p=video"),
            (Map{{"stamp", "a b"}, {"ep", "video"}}));
  EXPECT_EQ(previews::parse_query(""), Map{});

  // The endpoint word is nullopt only when there is no "ep" key; a bare "ep" gives an empty word.
  EXPECT_EQ(previews::media_endpoint_param(previews::parse_query("ep=video&stamp=1")), "video");
  EXPECT_EQ(previews::media_endpoint_param(previews::parse_query("ep")), "");
  EXPECT_EQ(previews::media_endpoint_param(previews::parse_query("stamp=1")), std::nullopt);
  EXPECT_EQ(previews::default_media_endpoint(), "view");

  // The target splits at its first "?", so later "?" stay in the query. Without a "?" the query is
  // an empty view.
  EXPECT_EQ(previews::split_target("/t/a?b?c"),
            std::make_pair(std::string_view("/t/a"), std::string_view("b?c")));
  EXPECT_EQ(previews::split_target("/t/a"),
            std::make_pair(std::string_view("/t/a"), std::string_view()));
  // Every leading "/" goes, while a trailing one is kept.
  EXPECT_EQ(previews::trim_leading_slashes("///a/b/"), "a/b/");
}

using State = previews::RequestHeadParser::State;

// The pieces are fed one at a time, as a socket might deliver them. range stays empty when no
// Range header was read.
struct HeadCase {
  const char* name;
  std::vector<std::string> pieces;  // as they arrive
  // When true, finish() is called after the last piece, as when the client closes its writing
  // side.
  bool stream_ends;                 // then the stream ends
  State state;
  std::string method, target;
  std::optional<std::string> range;
};

// Header names match case-insensitively, and only "Range:" with its colon counts. The value is
// trimmed, and among several Range lines the second one seen is the one kept. A stream that ends
// after the request line still gives Done. Bytes past the empty line are left unread. Invalid
// UTF-8 in any line gives Invalid.
TEST(MediaRequestHead, LinesAreReadAsTheyArrive) {
  const std::vector<HeadCase> cases = {
      {"plain", {"GET /t/a HTTP/1.1\r\nHost: x\r\n\r\n"}, false, State::Done, "GET", "/t/a", {}},
      {"bare line feeds",
       {"GET /t HTTP/1.1\nRange: bytes=1-\n\n"},
       false,
       State::Done,
       "GET",
       "/t",
       "bytes=1-"},
      {"in pieces",
       {"GE", "T /t/b HT", "TP/1.1\r", "\nrange:  bytes=0-9 \r\n", "\r", "\n"},
       false,
       State::Done,
       "GET",
       "/t/b",
       "bytes=0-9"},
      {"the later range wins",
       {"GET /t HTTP/1.1\r\nRange: bytes=1-\r\nrange: bytes=2-\r\nRANGE: bytes=3-\r\n\r\n"},
       false,
       State::Done,
       "GET",
       "/t",
       "bytes=2-"},
      {"Range without its colon is another header",
       {"GET /t HTTP/1.1\r\nRange bytes=1-\r\nRanges: x\r\n\r\n"},
       false,
       State::Done,
       "GET",
       "/t",
       {}},
      {"headers ended by the stream",
       {"GET /t HTTP/1.1\r\nRange: bytes=5-"},
       true,
       State::Done,
       "GET",
       "/t",
       "bytes=5-"},
      {"a request line alone", {"GET /t"}, true, State::Done, "GET", "/t", {}},
      {"runs of white space",
       {"  get\t\t/t/x  HTTP/1.1\r\n\r\n"},
       false,
       State::Done,
       "get",
       "/t/x",
       {}},
      {"an ideographic space splits too",
       {"GET\xE3\x80\x80/t HTTP/1.1\r\n\r\n"},
       false,
       State::Done,
       "GET",
       "/t",
       {}},
      {"missing words are empty", {"\r\n\r\n"}, false, State::Done, "", "", {}},
      {"bytes after the head are never read",
       {"GET /t HTTP/1.1\r\n\r\nGET /u HTTP/1.1\r\nRange: bytes=9-\r\n\r\n"},
       false,
       State::Done,
       "GET",
       "/t",
       {}},
      {"nothing before the end", {}, true, State::Invalid, "", "", {}},
      {"a request line that is not UTF-8",
       {"GET /t\xff HTTP/1.1\r\n\r\n"},
       false,
       State::Invalid,
       "",
       "",
       {}},
      {"a header line that is not UTF-8",
       {"GET /t HTTP/1.1\r\nX: \xc3\x28\r\n\r\n"},
       false,
       State::Invalid,
       "GET",
       "/t",
       {}},
      {"not yet complete",
       {"GET /t HTTP/1.1\r\nHost: x\r\n"},
       false,
       State::NeedMore,
       "GET",
       "/t",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    previews::RequestHeadParser parser;
    // Starts at NeedMore so that a case with no pieces and no end reports what a fresh parser
    // would.
    State state = State::NeedMore;
    for (const auto& piece : c.pieces) state = parser.feed(piece);
    if (c.stream_ends) state = parser.finish();
    EXPECT_EQ(state, c.state);
    // After Invalid the parsed head is not checked, whatever the case lists for it.
    if (state == State::Invalid) continue;
    EXPECT_EQ(parser.head().method, c.method);
    EXPECT_EQ(parser.head().target, c.target);
    EXPECT_EQ(parser.head().range, c.range);
  }
}

TEST(MediaRequestHead, LinesAndTheHeadHaveTheirLimits) {
  // max_line counts a line together with its line end, and max_head counts every byte of the head.
  const previews::HeadLimits limits{.max_line = 64, .max_head = 256};
  // "X: " is 3 bytes, the run of "a" is 59 and "\r\n" is 2: 3 + 59 + 2 = 64, exactly the limit.
  const std::string line_of = "X: " + std::string(64 - 5, 'a') + "\r\n";  // exactly 64
  ASSERT_EQ(line_of.size(), 64u);
  {
    previews::RequestHeadParser parser(limits);
    EXPECT_EQ(parser.feed("GET /t HTTP/1.1\r\n" + line_of + "\r\n"), State::Done);
  }
  {
    // One byte more, even before its line feed has come.
    previews::RequestHeadParser parser(limits);
    // "X: " plus 62 letters is 65 bytes. The parser refuses as soon as a line exceeds the limit,
    // without waiting for its line feed.
    EXPECT_EQ(parser.feed("GET /t HTTP/1.1\r\nX: " + std::string(62, 'a')), State::TooLarge);
  }
  {
    previews::RequestHeadParser parser(limits);
    // The request line is bound by the same line limit: "GET /" plus 100 letters is 105 bytes,
    // past 64.
    EXPECT_EQ(parser.feed("GET /" + std::string(100, 't')), State::TooLarge);
  }
  {
    // Lines within their limit that add up past the head's.
    previews::RequestHeadParser parser(limits);
    // The 17-byte request line plus four 64-byte lines comes to 273, past the 256-byte head limit.
    // The loop stops as soon as the state leaves NeedMore.
    State state = parser.feed("GET /t HTTP/1.1\r\n");
    for (int i = 0; i < 4 && state == State::NeedMore; ++i) state = parser.feed(line_of);
    EXPECT_EQ(state, State::TooLarge);
  }
}

// Builds a service reply head with only a status and its headers, as the answer cases need.
net::ReplyHead reply(long status, std::vector<std::pair<std::string, std::string>> headers) {
  net::ReplyHead head;
  head.status = status;
  head.headers = std::move(headers);
  return head;
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// body_size bytes of filler make up the body. complete tells whether the reply was read to its
// end, and answer_size is the length the answer body must have.
struct AnswerCase {
  const char* name;
  net::ReplyHead head;
  size_t body_size;
  bool complete;
  uint16_t status;
  Headers headers;
  size_t answer_size;
};

TEST(MediaAnswer, TheReplyBecomesARangedAnswer) {
  const std::string ten_mib = std::to_string(10 * 1024 * 1024);
  // As if the reply had been read 16384 bytes past kMediaMaxAnswer. The cases below show the
  // answer keeping all those bytes.
  const size_t cut = previews::kMediaMaxAnswer + 16384;  // a little past the bound, as read
  // Answers with a body give their headers in the order accept-ranges, cache-control,
  // content-type, content-range, content-length. An error keeps only its lower-cased type. A 200
  // with a body becomes a 206 whose range starts at 0. A "+8" length is accepted because the
  // decimal reader allows a plus. An empty 200 stays 200 with no range at all.
  const std::vector<AnswerCase> cases = {
      {"an error passes with its type alone",
       reply(404, {{"Content-Type", "application/json"}, {"Content-Length", "30"}}),
       30,
       true,
       404,
       {{"content-type", "application/json"}},
       30},
      {"an error without a type", reply(500, {}), 3, true, 500, {}, 3},
      {"a ranged reply keeps its range",
       reply(206, {{"Content-Range", "bytes 0-1023/5000"}, {"Content-Type", "audio/wav"}}),
       1024,
       true,
       206,
       {{"accept-ranges", "bytes"},
        {"cache-control", "no-store"},
        {"content-type", "audio/wav"},
        {"content-range", "bytes 0-1023/5000"},
        {"content-length", "1024"}},
       1024},
      {"a longer body is cut to the announced range",
       reply(206, {{"content-range", "bytes 10-19/100"}}),
       50,
       true,
       206,
       {{"accept-ranges", "bytes"},
        {"cache-control", "no-store"},
        {"content-range", "bytes 10-19/100"},
        {"content-length", "10"}},
       10},
      {"an end before the start keeps one byte",
       reply(206, {{"content-range", "bytes 10-5/100"}}),
       50,
       true,
       206,
       {{"accept-ranges", "bytes"},
        {"cache-control", "no-store"},
        {"content-range", "bytes 10-10/100"},
        {"content-length", "1"}},
       1},
      {"a whole reply with its length",
       reply(200, {{"Content-Length", "5000"}}),
       5000,
       true,
       206,
       {{"accept-ranges", "bytes"},
        {"cache-control", "no-store"},
        {"content-range", "bytes 0-4999/5000"},
        {"content-length", "5000"}},
       5000},
      {"a large file cut at the bound keeps its total",
       reply(200, {{"Content-Length", ten_mib}}),
       cut,
       false,
       206,
       {{"accept-ranges", "bytes"},
        {"cache-control", "no-store"},
        {"content-range", "bytes 0-" + std::to_string(cut - 1) + "/" + ten_mib},
        {"content-length", std::to_string(cut)}},
       cut},
      {"a stream without any length cut at the bound: total unknown",
       reply(200, {{"Transfer-Encoding", "chunked"}}),
       cut,
       false,
       206,
       {{"accept-ranges", "bytes"},
        {"cache-control", "no-store"},
        {"content-range", "bytes 0-" + std::to_string(cut - 1) + "/*"},
        {"content-length", std::to_string(cut)}},
       cut},
      {"a stream that ended within the bound: its length is the total",
       reply(200, {}),
       700,
       true,
       206,
       {{"accept-ranges", "bytes"},
        {"cache-control", "no-store"},
        {"content-range", "bytes 0-699/700"},
        {"content-length", "700"}},
       700},
      {"an unknown total in the reply's range passes on",
       reply(206, {{"content-range", "bytes 4194304-8388607/*"}}),
       previews::kMediaMaxAnswer,
       false,
       206,
       {{"accept-ranges", "bytes"},
        {"cache-control", "no-store"},
        {"content-range", "bytes 4194304-8388607/*"},
        {"content-length", "4194304"}},
       previews::kMediaMaxAnswer},
      {"an end of 2^64 - 1 announces no more than came, of the total it tells",
       reply(206, {{"content-range", std::string("bytes 0-") + kMax + "/5000"}}),
       15,
       true,
       206,
       {{"accept-ranges", "bytes"},
        {"cache-control", "no-store"},
        {"content-range", "bytes 0-14/5000"},
        {"content-length", "15"}},
       15},
      {"a malformed range falls back to the length",
       reply(206, {{"content-range", "bytes x-1/2"}, {"content-length", "+8"}}),
       8,
       true,
       206,
       {{"accept-ranges", "bytes"},
        {"cache-control", "no-store"},
        {"content-range", "bytes 0-7/8"},
        {"content-length", "8"}},
       8},
      {"a malformed length falls back to the body",
       reply(200, {{"content-length", "8 bytes"}}),
       8,
       true,
       206,
       {{"accept-ranges", "bytes"},
        {"cache-control", "no-store"},
        {"content-range", "bytes 0-7/8"},
        {"content-length", "8"}},
       8},
      {"an empty body",
       reply(200, {{"Content-Length", "0"}}),
       0,
       true,
       200,
       {{"accept-ranges", "bytes"}, {"cache-control", "no-store"}, {"content-length", "0"}},
       0},
  };
  // Each reply gets a body of body_size bytes of filler, so only lengths and headers are compared.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    previews::MediaAnswer answer =
        previews::media_answer_from_reply(c.head, std::string(c.body_size, 'b'), c.complete);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.headers, c.headers);
    EXPECT_EQ(answer.body.size(), c.answer_size);
  }
}

// A total unknown in the reply is filled in only when every condition holds. The reply was read to
// its end, its body fills the range it names, and that range starts where the request started. A
// plain start-end request was made and the body ended before its end. Then the total is end + 1:
// 4194304-4194403 gives 4194404. Here a set first member of ServiceRange stands for a suffix
// request.
TEST(MediaAnswer, AStreamOfUnknownLengthTellsItsTotalOnceItEndedShortOfWhatWasAsked) {
  // The range asked when the page gave none: 0 through kMediaMaxAnswer - 1.
  const previews::ServiceRange first_piece{std::nullopt, 0, previews::kMediaMaxAnswer - 1};
  struct Case {
    const char* name;
    std::string reply_range;
    size_t body_size;
    bool complete;
    std::optional<previews::ServiceRange> asked;
    std::string answer_range;
  };
  const std::vector<Case> cases = {
      {"ended within the first piece", "bytes 0-10239/*", 10240, true, first_piece,
       "bytes 0-10239/10240"},
      {"ended within a later piece", "bytes 4194304-4194403/*", 100, true,
       previews::ServiceRange{std::nullopt, 4194304, 8388607}, "bytes 4194304-4194403/4194404"},
      {"all that was asked came: it may go on", "bytes 0-99/*", 100, true,
       previews::ServiceRange{std::nullopt, 0, 99}, "bytes 0-99/*"},
      {"a piece from elsewhere than asked", "bytes 0-99/*", 100, true,
       previews::ServiceRange{std::nullopt, 50, 4194353}, "bytes 0-99/*"},
      {"a suffix was asked", "bytes 0-99/*", 100, true, previews::ServiceRange{500, 0, 0},
       "bytes 0-99/*"},
      {"a body shorter than its range", "bytes 0-99/*", 60, true, first_piece, "bytes 0-59/*"},
      {"not read to its end", "bytes 0-99/*", 100, false, first_piece, "bytes 0-99/*"},
      {"what was asked is not known", "bytes 0-99/*", 100, true, std::nullopt, "bytes 0-99/*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    previews::MediaAnswer answer =
        previews::media_answer_from_reply(reply(206, {{"content-range", c.reply_range}}),
                                          std::string(c.body_size, 'b'), c.complete, c.asked);
    EXPECT_EQ(answer.status, 206);
    // With no content-type in these replies, the four headers are accept-ranges, cache-control,
    // content-range and content-length, in that order.
    ASSERT_EQ(answer.headers.size(), 4u);
    EXPECT_EQ(answer.headers[2],
              (std::pair<std::string, std::string>("content-range", c.answer_range)));
    EXPECT_EQ(answer.headers[3], (std::pair<std::string, std::string>(
                                     "content-length", std::to_string(answer.body.size()))));
  }
}

// A header whose value holds a control character other than tab, a DEL or a byte above 126 is left
// out whole, so CR LF in a value cannot start a new line. Connection: close is always appended. An
// unknown status such as 599 gets the reason "OK".
TEST(MediaAnswer, TheHeadLeavesOutValuesThatAreNotPlain) {
  previews::MediaAnswer answer;
  answer.status = 206;
  answer.headers = {{"accept-ranges", "bytes"}, {"content-type", "audio/\xc3\xa9"},
                    {"x-tab", "a\tb"},          {"x-line", "a\r\nInjected: 1"},
                    {"x-del", "a\x7f"},         {"content-length", "0"}};
  EXPECT_EQ(previews::media_response_head(answer),
            "HTTP/1.1 206 Partial Content\r\naccept-ranges: bytes\r\nx-tab: a\tb\r\n"
            "content-length: 0\r\nConnection: close\r\n\r\n");
  answer.status = 599;
  answer.headers.clear();
  EXPECT_EQ(previews::media_response_head(answer), "HTTP/1.1 599 OK\r\nConnection: close\r\n\r\n");
  answer.status = 203;
  EXPECT_EQ(previews::media_response_head(answer),
            "HTTP/1.1 203 Non Authoritative Information\r\nConnection: close\r\n\r\n");
}

// The head and the body go out as two separate sends. Content-Length counts UTF-8 bytes: "GET " is
// 4, and the nine Japanese characters take 3 bytes each, 4 + 27 = 31. Error answers with an
// unknown status say "Error", where media_response_head says "OK".
TEST(MediaAnswer, ErrorAnswersAndWritesStopAtAFailedHead) {
  std::vector<std::string> sent;
  // Flipped to false below so that every send reports failure.
  bool accept = true;
  previews::MediaSend send = [&](std::string_view b) {
    sent.emplace_back(b);
    return accept;
  };
  previews::media_error_response(send, 405, "GET のみ対応しています");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0],
            "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 31\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(sent[1], "GET のみ対応しています");
  sent.clear();
  previews::media_error_response(send, 599, "x");
  EXPECT_THAT(sent[0], ::testing::StartsWith("HTTP/1.1 599 Error\r\n"));

  sent.clear();
  accept = false;
  previews::MediaAnswer answer;
  answer.body = "body";
  // The send of the head fails, so the body is never handed to send.
  previews::media_write_response(send, answer);
  EXPECT_EQ(sent.size(), 1u);  // the head alone: it did not go out whole
}

}  // namespace
}  // namespace cv
