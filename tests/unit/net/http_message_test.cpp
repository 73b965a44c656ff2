// The HTTP client's rules that need no socket: how a reply's head is read from the header lines
// as they arrive, what a request header may hold, and the percent-encoding of query values.
#include "net/http_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cv::net {
namespace {

// --- url_encode and reply heads ------------------------------------------------------------

struct EncodeCase {
  // Input text and the exact percent-encoded form expected for it.
  std::string in, out;
};
class UrlEncode : public ::testing::TestWithParam<EncodeCase> {};
// Each case compares the whole encoded string. Letters, digits and "-._~" pass through unchanged.
// Every other byte, including each byte of a multi-byte UTF-8 character, becomes "%" and two
// uppercase hex digits: "é" gives "%C3%A9", and the raw bytes 0x00, 0x7F and 0xFF give
// "%00%7F%FF". "%" itself becomes "%25", and an empty input gives an empty output.
TEST_P(UrlEncode, EncodesEveryByteButTheUnreservedOnes) {
  EXPECT_EQ(net::url_encode(GetParam().in), GetParam().out);
}
INSTANTIATE_TEST_SUITE_P(Cases, UrlEncode,
                         ::testing::Values(EncodeCase{"a b/é~", "a%20b%2F%C3%A9~"},
                                           EncodeCase{"100%", "100%25"}, EncodeCase{"", ""},
                                           EncodeCase{"#&?", "%23%26%3F"},
                                           EncodeCase{"a+b=c", "a%2Bb%3Dc"},
                                           EncodeCase{"AZaz09-._~", "AZaz09-._~"},
                                           EncodeCase{std::string("\0\x7f\xff", 3), "%00%7F%FF"},
                                           EncodeCase{"写真/2024", "%E5%86%99%E7%9C%9F%2F2024"}));

// Header pairs put straight into a ReplyHead, and the length content_length() is expected to
// return for them.
struct LengthCase {
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<uint64_t> length;
};
class ContentLength : public ::testing::TestWithParam<LengthCase> {};
// Only a plain decimal number gives a length. The header is found whatever the case of its name,
// and "0" is a length of zero. A missing or empty value, trailing text ("12x"), a sign ("-1") or a
// number too large for uint64_t gives nullopt. So does any head that also carries
// "Transfer-Encoding: chunked", even with a valid Content-Length.
TEST_P(ContentLength, IsReadOnlyFromAPlainNumber) {
  ReplyHead head;
  head.headers = GetParam().headers;
  EXPECT_EQ(head.content_length(), GetParam().length);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, ContentLength,
    ::testing::Values(LengthCase{{{"Content-Length", "5000"}}, 5000},
                      LengthCase{{{"content-length", "0"}}, 0}, LengthCase{{}, std::nullopt},
                      LengthCase{{{"Content-Length", ""}}, std::nullopt},
                      LengthCase{{{"Content-Length", "12x"}}, std::nullopt},
                      LengthCase{{{"Content-Length", "-1"}}, std::nullopt},
                      LengthCase{{{"Content-Length", "99999999999999999999999"}}, std::nullopt},
                      LengthCase{{{"Transfer-Encoding", "chunked"}, {"Content-Length", "5"}},
                                 std::nullopt}));

// header() returns the first value whose name matches without regard to case, so "SET-COOKIE"
// yields "a=1" and not "b=2". header_values() returns every match in the order the pairs were
// stored. A name that is absent gives nullopt.
TEST(ReplyHeadTest, LooksUpNamesWithoutCase) {
  ReplyHead head;
  head.headers = {{"Set-Cookie", "a=1"}, {"Content-Type", "text/plain"}, {"set-cookie", "b=2"}};
  EXPECT_EQ(head.header("content-type"), "text/plain");
  EXPECT_EQ(head.header("SET-COOKIE"), "a=1");
  EXPECT_EQ(head.header_values("Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(head.header("Location"), std::nullopt);
}

// --- the head of the final reply -----------------------------------------------------------

// Two lengths that differ leave the body's end unknown: such a head is refused (a list of the
// same length given again is one length).
struct LengthsCase {
  // Printed test name, used by the name generator at the end of the instantiation.
  const char* name;
  std::vector<std::string> lines;
  // Whether conflicting_length() is expected to be true once every line has been fed.
  bool conflicting;
};
class HeadLengths : public ::testing::TestWithParam<LengthsCase> {};

TEST_P(HeadLengths, TellTwoThatDiffer) {
  // The reader follows redirects here, so a redirect's head is read before the final one.
  HeadReader reader(true);
  // feed()'s result is ignored: only the state left after the last line is checked.
  for (const auto& line : GetParam().lines) (void)reader.feed(line);
  EXPECT_EQ(reader.conflicting_length(), GetParam().conflicting);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeadLengths,
    ::testing::Values(
        LengthsCase{"One", {"HTTP/1.1 200 OK\r\n", "Content-Length: 7\r\n", "\r\n"}, false},
        LengthsCase{
            "TwoThatDiffer",
            {"HTTP/1.1 200 OK\r\n", "Content-Length: 7\r\n", "content-length: 12\r\n", "\r\n"},
            true},
        LengthsCase{
            "TwoTheSame",
            {"HTTP/1.1 200 OK\r\n", "Content-Length: 7\r\n", "Content-Length:  7 \r\n", "\r\n"},
            false},
        LengthsCase{
            "AListThatDiffers", {"HTTP/1.1 200 OK\r\n", "Content-Length: 7, 12\r\n", "\r\n"}, true},
        LengthsCase{
            "AListOfTheSame",
            {"HTTP/1.1 200 OK\r\n", "Content-Length: 7,7\r\n", "Content-Length: 7\r\n", "\r\n"},
            false},
        LengthsCase{
            "EmptyValuesTellNone",
            {"HTTP/1.1 200 OK\r\n", "Content-Length:\r\n", "Content-Length: 7,\r\n", "\r\n"},
            false},
        // A continuation line is part of the value: a length given on one counts as well.
        LengthsCase{"FoldedIntoAnEmptyValue",
                    {"HTTP/1.1 200 OK\r\n", "Content-Length: 7\r\n", "Content-Length:\r\n",
                     " 12\r\n", "\r\n"},
                    true},
        LengthsCase{"FoldedOntoALength",
                    {"HTTP/1.1 200 OK\r\n", "Content-Length: 7\r\n", " 12\r\n", "\r\n"},
                    true},
        LengthsCase{"FoldedTheSame",
                    {"HTTP/1.1 200 OK\r\n", "Content-Length: 7,\r\n", "\t7\r\n",
                     "Content-Length:\r\n", " 7\r\n", "\r\n"},
                    false},
        // A followed redirect's head is read through as well: its body is framed by it.
        LengthsCase{"InARedirect",
                    {"HTTP/1.1 302 Found\r\n", "Location: /x\r\n", "Content-Length: 1\r\n",
                     "Content-Length: 2\r\n", "\r\n", "HTTP/1.1 200 OK\r\n",
                     "Content-Length: 3\r\n", "\r\n"},
                    true},
        LengthsCase{"EachHeadByItself",
                    {"HTTP/1.1 302 Found\r\n", "Location: /x\r\n", "Content-Length: 1\r\n", "\r\n",
                     "HTTP/1.1 200 OK\r\n", "Content-Length: 3\r\n", "\r\n"},
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

// One run of header lines through a HeadReader, with the status and headers expected from the
// final head.
struct HeadCase {
  const char* name;
  bool follow_redirects;
  // Index into lines of the blank line at which feed() first returns true.
  std::vector<std::string> lines;  // as the transport hands them over, CRLF included
  int final_at;                    // the line that ends the final head; -1 for none
  // Status code read from the final head's status line. It is 0 when that line holds no
  // three-digit code.
  long status;
  // Headers of the final head only. Interim and followed-redirect heads contribute nothing here.
  HeaderList headers;
};
class HeadReading : public ::testing::TestWithParam<HeadCase> {};

TEST_P(HeadReading, EndsAtTheFinalRepliesBlankLine) {
  const HeadCase& c = GetParam();
  HeadReader reader(c.follow_redirects);
  int final_at = -1;
  // Only the first line for which feed() returns true is recorded, so any later true result cannot
  // move final_at.
  for (size_t i = 0; i < c.lines.size(); ++i)
    if (reader.feed(c.lines[i]) && final_at < 0) final_at = int(i);
  // The reader must report the end of the head exactly at the final blank line. In
  // "InterimReplyFirst" the 100 reply's blank line is index 2, but the first true result is at
  // index 5.
  EXPECT_EQ(final_at, c.final_at);
  EXPECT_EQ(reader.status(), c.status);
  // take_headers() works even when no blank line has arrived: "NoBlankLineYet" still yields status
  // 200 and its one header.
  EXPECT_EQ(reader.take_headers(), c.headers);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeadReading,
    ::testing::Values(
        HeadCase{"Plain",
                 true,
                 {"HTTP/1.1 200 OK\r\n", "Content-Type: text/plain\r\n", "\r\n"},
                 2,
                 200,
                 {{"Content-Type", "text/plain"}}},
        HeadCase{"InterimReplyFirst",
                 true,
                 {"HTTP/1.1 100 Continue\r\n", "X-Interim: 1\r\n", "\r\n",
                  "HTTP/1.1 201 Created\r\n", "X-Final: 2\r\n", "\r\n"},
                 5,
                 201,
                 {{"X-Final", "2"}}},
        HeadCase{"FollowedRedirect",
                 true,
                 {"HTTP/1.1 302 Found\r\n", "Location: /next\r\n", "Set-Cookie: a=1\r\n", "\r\n",
                  "HTTP/1.1 200 OK\r\n", "Content-Length: 0\r\n", "\r\n"},
                 6,
                 200,
                 {{"Content-Length", "0"}}},
        HeadCase{"RedirectNotFollowed",
                 false,
                 {"HTTP/1.1 302 Found\r\n", "Location: /next\r\n", "\r\n"},
                 2,
                 302,
                 {{"Location", "/next"}}},
        // Without a Location there is nothing to follow: the redirect is the reply.
        HeadCase{"RedirectWithoutLocation",
                 true,
                 {"HTTP/1.1 303 See Other\r\n", "Location:   \r\n", "\r\n"},
                 2,
                 303,
                 {{"Location", ""}}},
        HeadCase{"FoldedLineJoinsTheHeaderBefore",
                 true,
                 {"HTTP/1.1 200 OK\r\n", "X-Long: first\r\n", " \t second part \r\n", "\r\n"},
                 3,
                 200,
                 {{"X-Long", "first second part"}}},
        HeadCase{"FoldedLineContinuesAnEmptyValue",
                 false,
                 {"HTTP/1.1 302 Found\r\n", "Location:\r\n", "  /next \r\n", "Content-Length:\r\n",
                  "\t12\r\n", "\r\n"},
                 5,
                 302,
                 {{"Location", "/next"}, {"Content-Length", "12"}}},
        HeadCase{"StatusOfOtherThanThreeDigits",
                 true,
                 {"HTTP/1.1 -12 Odd\r\n", "X-A: 1\r\n", "\r\n"},
                 2,
                 0,
                 {{"X-A", "1"}}},
        HeadCase{"FoldedLineWithNothingBefore",
                 true,
                 {"HTTP/1.1 200 OK\r\n", " stray\r\n", "\r\n"},
                 2,
                 200,
                 {}},
        HeadCase{"ValuesTrimmedNamesKept",
                 true,
                 {"HTTP/1.1 200 OK\r\n", "set-cookie:  session=abc; Path=/ \t\r\n", "X-Empty:\r\n",
                  "no colon here\r\n", "X-Colon: a:b\r\n", "\r\n"},
                 5,
                 200,
                 {{"set-cookie", "session=abc; Path=/"}, {"X-Empty", ""}, {"X-Colon", "a:b"}}},
        HeadCase{"HttpTwoStatusLine", true, {"HTTP/2 204\r\n", "\r\n"}, 1, 204, {}},
        HeadCase{"BareLineFeeds",
                 true,
                 {"HTTP/1.0 404 Not Found\n", "A: b\n", "\n"},
                 2,
                 404,
                 {{"A", "b"}}},
        HeadCase{
            "NoBlankLineYet", true, {"HTTP/1.1 200 OK\r\n", "A: b\r\n"}, -1, 200, {{"A", "b"}}},
        HeadCase{"UnreadableStatus", true, {"HTTP/1.1 abc\r\n", "\r\n"}, 1, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- request headers -------------------------------------------------------------------------

struct NameCase {
  // Candidate header name and whether valid_header_name must accept it.
  std::string name;
  bool valid;
};
class HeaderName : public ::testing::TestWithParam<NameCase> {};
// Accepted names are non-empty and built only of letters, digits and the listed punctuation. A
// single digit is enough. Space, tab, colon, parentheses, a double quote, NUL and non-ASCII bytes
// such as those of "Ä" are each refused.
TEST_P(HeaderName, IsAToken) { EXPECT_EQ(valid_header_name(GetParam().name), GetParam().valid); }
INSTANTIATE_TEST_SUITE_P(Cases, HeaderName,
                         ::testing::Values(NameCase{"Authorization", true},
                                           NameCase{"X-a_b.c~!#$%&'*+^`|", true},
                                           NameCase{"0", true}, NameCase{"", false},
                                           NameCase{"Bad Name", false}, NameCase{"A:B", false},
                                           NameCase{"A\tB", false}, NameCase{"Ä", false},
                                           NameCase{std::string("A\0B", 3), false},
                                           NameCase{"A(B)", false}, NameCase{"A\"", false}));

struct ValueCase {
  // Candidate header value and whether valid_header_value must accept it.
  std::string value;
  bool valid;
};
class HeaderValue : public ::testing::TestWithParam<ValueCase> {};
// Tab and bytes at or above 0x80 are allowed, and so is an empty value. CR, LF, NUL, DEL and other
// bytes below 0x20 are refused. That is why "a\r\nX-Injected: 1", which would start a second
// header line, fails.
TEST_P(HeaderValue, HoldsNoControlCharacterButTab) {
  EXPECT_EQ(valid_header_value(GetParam().value), GetParam().valid);
}
INSTANTIATE_TEST_SUITE_P(Cases, HeaderValue,
                         ::testing::Values(ValueCase{"", true}, ValueCase{"Bearer abc", true},
                                           ValueCase{"a\tb", true}, ValueCase{"写真 \xff", true},
                                           ValueCase{"a\r\nX-Injected: 1", false},
                                           ValueCase{"a\n", false}, ValueCase{"a\r", false},
                                           ValueCase{std::string("a\0", 2), false},
                                           ValueCase{"a\x7f", false}, ValueCase{"\x1f", false}));

// A value is joined to its name by ": ". An empty value instead yields the name followed by ";"
// with no colon and no space.
TEST(HeaderLine, AnEmptyValueIsSentAsSuch) {
  EXPECT_EQ(header_line("Authorization", "Bearer t"), "Authorization: Bearer t");
  EXPECT_EQ(header_line("X-Empty", ""), "X-Empty;");
}

}  // namespace
}  // namespace cv::net
