// What the client reads of the login pages' replies (the session cookie, the second-factor
// redirect, the error page's message) and how it writes the form bodies.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "service/login_forms.hpp"
#include "service/login_html.hpp"
#include "util/white_space.hpp"

namespace cv {
namespace {

// Builds a 302 reply head with a text/html Content-Type, then adds one header named `name` for
// each value, in the given order. The cases can therefore test which header name is read and which
// of several same-named headers wins. An empty list gives a head that holds only the Content-Type.
net::ReplyHead head_with(const char* name, const std::vector<std::string>& values) {
  net::ReplyHead head;
  head.status = 302;
  head.headers.emplace_back("Content-Type", "text/html");
  for (const auto& v : values) head.headers.emplace_back(name, v);
  return head;
}

// One Set-Cookie row: the header values in the order they are sent, and what session_cookie must
// return, or nullopt when no value qualifies.
struct CookieCase {
  const char* name;
  std::vector<std::string> set_cookie;
  std::optional<std::string> cookie;
};

// Lets gtest name a row by its name instead of printing its fields, which matters for rows that
// hold control or non-ASCII bytes.
void PrintTo(const CookieCase& c, std::ostream* os) { *os << c.name; }

class SessionCookie : public ::testing::TestWithParam<CookieCase> {};

// Taken together, the rows expect "session" at the very start of the value, matched with exact
// case, and the value cut at the first ';' and trimmed. A value that is then empty, or that holds
// a control byte other than tab, DEL or any non-ASCII byte, is passed over, and the first value
// that passes wins. So "session=; Max-Age=0" followed by "session=good" gives "good".
TEST_P(SessionCookie, TakesTheFirstNonEmptySessionValue) {
  EXPECT_EQ(service::session_cookie(head_with("Set-Cookie", GetParam().set_cookie)),
            GetParam().cookie);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SessionCookie,
    ::testing::Values(
        CookieCase{"Plain", {"session=abc123; Path=/; HttpOnly"}, "abc123"},
        CookieCase{"WithoutAttributes", {"session=abc"}, "abc"},
        CookieCase{"NoSetCookie", {}, std::nullopt},
        CookieCase{"CapitalS", {"Session=abc; Path=/"}, std::nullopt},
        CookieCase{"LeadingBlank", {" session=abc"}, std::nullopt},
        CookieCase{"OtherCookieFirst", {"csrf=zz; Path=/", "session=abc"}, "abc"},
        CookieCase{"LongerName", {"sessionid=abc", "session_x=1"}, std::nullopt},
        CookieCase{"EmptyValue", {"session=; Path=/"}, std::nullopt},
        CookieCase{"BareName", {"session="}, std::nullopt},
        CookieCase{"EmptyThenGood", {"session=; Max-Age=0", "session=good; Path=/"}, "good"},
        CookieCase{"BlanksOnlyThenGood", {"session= \t ; Path=/", "session=next"}, "next"},
        CookieCase{"TrimmedValue", {"session=  spaced\t; Path=/"}, "spaced"},
        CookieCase{"InnerBlankKept", {"session=a b; Path=/"}, "a b"},
        CookieCase{"ControlByteSkipped", {"session=a\x01z", "session=ok"}, "ok"},
        CookieCase{"DeleteByteSkipped", {"session=a\x7fz"}, std::nullopt},
        CookieCase{"NonAsciiSkipped", {"session=\xC3\xA9t\xC3\xA9", "session=ascii"}, "ascii"},
        CookieCase{"TabAllowed", {"session=v\t; Path=/"}, "v"},
        CookieCase{"FirstWins", {"session=first", "session=second"}, "first"}));

// The header name is matched without regard to case, but only Set-Cookie counts: a Cookie header
// on a reply is ignored.
TEST(SessionCookie, HeaderNamesMatchWithoutCase) {
  EXPECT_EQ(service::session_cookie(head_with("set-cookie", {"session=lower"})), "lower");
  EXPECT_EQ(service::session_cookie(head_with("Cookie", {"session=not-a-set-cookie"})),
            std::nullopt);
}

// One row of Location values, in order, and whether needs_second_factor must report that the
// second-factor form is next.
struct LocationCase {
  const char* name;
  std::vector<std::string> locations;
  bool second_factor;
};

void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }

class NeedsSecondFactor : public ::testing::TestWithParam<LocationCase> {};

// Only the first Location counts. Its path, whether relative or after the scheme and host of an
// absolute URL, must end in exactly "/login/2fa", optionally followed by slashes and then a query.
// So "/app/login/2fa" and "/login/2fa//?a=/login" match, while "/login/2fa2", "/login/2fa/done",
// "/Login/2FA", a fragment, a control byte or a non-ASCII byte (even in the query) do not.
TEST_P(NeedsSecondFactor, LooksAtThePathOfTheFirstLocation) {
  EXPECT_EQ(service::needs_second_factor(head_with("Location", GetParam().locations)),
            GetParam().second_factor);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NeedsSecondFactor,
    ::testing::Values(
        LocationCase{"NoLocation", {}, false}, LocationCase{"Relative", {"/login/2fa"}, true},
        LocationCase{"TrailingSlash", {"/login/2fa/"}, true},
        LocationCase{"TrailingSlashAndQuery", {"/login/2fa/?next=/"}, true},
        LocationCase{"Query", {"/login/2fa?expired=1"}, true},
        LocationCase{"Absolute", {"https://files.example.com/login/2fa"}, true},
        LocationCase{"AbsoluteWithQuery", {"https://files.example.com/login/2fa//?a=/login"}, true},
        LocationCase{"Below", {"/app/login/2fa"}, true},
        LocationCase{"Longer", {"/login/2fa2"}, false},
        LocationCase{"Deeper", {"/login/2fa/done"}, false}, LocationCase{"Home", {"/"}, false},
        LocationCase{"Login", {"/login"}, false}, LocationCase{"LetterCase", {"/Login/2FA"}, false},
        LocationCase{"QueryOnly", {"/?to=/login/2fa"}, false},
        LocationCase{"Fragment", {"/login/2fa#code"}, false},
        LocationCase{"ControlByte", {"/login/2fa\x01"}, false},
        LocationCase{"NonAscii", {"/login/2fa?\xC3\xA9"}, false},
        LocationCase{"OnlyTheFirstCounts", {"/", "/login/2fa"}, false}));

// One page body and the message html_error_message must take from it, or nullopt when there is
// none.
struct HtmlCase {
  const char* name;
  std::string body;
  std::optional<std::string> message;
};

void PrintTo(const HtmlCase& c, std::ostream* os) { *os << c.name; }

class HtmlErrorMessage : public ::testing::TestWithParam<HtmlCase> {};

// The rows expect the text "alert alert-error" to be found anywhere, even outside a tag, and the
// message to run from the next '>' to the first "</div>", trimmed of Unicode white space. A
// missing '>', a missing closing div or a blank message gives nullopt. Inner tags stay as they
// are. Only &lt; &gt; &quot; &#39; &amp; are decoded, with &amp; decoded first and only once, so
// "&amp;lt;" becomes "<" but "&amp;amp;" becomes "&amp;".
TEST_P(HtmlErrorMessage, ReadsTheAlertElement) {
  EXPECT_EQ(service::html_error_message(GetParam().body), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HtmlErrorMessage,
    ::testing::Values(
        HtmlCase{"Plain", R"(<div class="alert alert-error">パスワードが違います</div>)",
                 "パスワードが違います"},
        HtmlCase{"Trimmed",
                 "<main><div class=\"alert alert-error\" role=\"alert\">\n  "
                 "\u3000認証に失敗しました \n</div>",
                 "認証に失敗しました"},
        HtmlCase{"NoAlert", "<div class=\"alert\">x</div>", std::nullopt},
        HtmlCase{"OtherAlertKind", "<div class=\"alert alert-info\">x</div>", std::nullopt},
        HtmlCase{"NoClosingDiv", "<div class=\"alert alert-error\">x</p></body>", std::nullopt},
        HtmlCase{"NoTagEnd", "<div class=\"alert alert-error", std::nullopt},
        HtmlCase{"Empty", "<div class=\"alert alert-error\"></div>", std::nullopt},
        HtmlCase{"BlanksOnly", "<div class=\"alert alert-error\"> \n\t </div>", std::nullopt},
        HtmlCase{
            "Entities",
            R"(<div class="alert alert-error">&lt;b&gt; &quot;a&quot; &#39;b&#39; &amp; c</div>)",
            "<b> \"a\" 'b' & c"},
        HtmlCase{"AmpFirst", R"(<div class="alert alert-error">&amp;lt;</div>)", "<"},
        HtmlCase{"AmpOnce", R"(<div class="alert alert-error">&amp;amp;</div>)", "&amp;"},
        HtmlCase{"UnknownEntityKept", R"(<div class="alert alert-error">&nbsp;x&#x27;</div>)",
                 "&nbsp;x&#x27;"},
        HtmlCase{"TagsStay", R"(<div class="alert alert-error"><strong>注意</strong> 再入力</div>)",
                 "<strong>注意</strong> 再入力"},
        HtmlCase{"FirstClosingDiv", R"(<div class="alert alert-error"><div>inner</div>after</div>)",
                 "<div>inner"},
        HtmlCase{
            "FirstAlert",
            R"(<div class="alert alert-error">one</div><div class="alert alert-error">two</div>)",
            "one"},
        HtmlCase{"AlertInText", "alert alert-error>text</div>", "text"},
        HtmlCase{"EmptyBody", "", std::nullopt}));

// Fields in their order and the exact body form_urlencode must write for them.
struct FormCase {
  const char* name;
  std::vector<service::FormField> fields;
  const char* body;
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class FormUrlencode : public ::testing::TestWithParam<FormCase> {};

// Only ASCII letters, digits and "*-._" pass through. A space becomes '+', and every other byte,
// including '~' and NUL, becomes uppercase %XX of its UTF-8 byte. Pairs are joined by '&' and keep
// '=' even when the value is empty, and no fields give an empty body.
TEST_P(FormUrlencode, WritesTheUrlStandardForm) {
  EXPECT_EQ(service::form_urlencode(GetParam().fields), GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormUrlencode,
    ::testing::Values(FormCase{"PasswordLogin",
                               {{"email", "u1@example.com"}, {"password", "p a&s=s+"}},
                               "email=u1%40example.com&password=p+a%26s%3Ds%2B"},
                      FormCase{"Unreserved", {{"v", "AZaz09*-._"}}, "v=AZaz09*-._"},
                      FormCase{"Reserved", {{"v", "~!'()/?#%"}}, "v=%7E%21%27%28%29%2F%3F%23%25"},
                      FormCase{"NonAscii", {{"名", "é日"}}, "%E5%90%8D=%C3%A9%E6%97%A5"},
                      FormCase{"ControlBytes", {{"v", std::string("\t\n\0", 3)}}, "v=%09%0A%00"},
                      FormCase{"EmptyValue",
                               {{"org_id", ""}, {"user_id", "u"}, {"password", ""}},
                               "org_id=&user_id=u&password="},
                      FormCase{"NoFields", {}, ""}));

// A text and what trim_white_space must leave of it.
struct TrimCase {
  const char* name;
  std::string text;
  std::string trimmed;
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class TrimWhiteSpace : public ::testing::TestWithParam<TrimCase> {};

// Code points with the Unicode White_Space property are removed from both ends only: the ASCII
// blanks, U+00A0, U+2003, U+3000, U+2028 and U+0085. U+200B is not one of them. Trimming stops at
// an ill-formed UTF-8 sequence, so "\xE3\x80 x \xE3" comes back whole.
TEST_P(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_white_space(GetParam().text), GetParam().trimmed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TrimWhiteSpace,
    ::testing::Values(TrimCase{"Ascii", " \t\r\n\v\f123 456\n", "123 456"},
                      TrimCase{"Ideographic", "\u3000\u00A0\u2003code\u2028\u0085", "code"},
                      TrimCase{"OnlySpace", " \u3000\t", ""}, TrimCase{"Empty", "", ""},
                      TrimCase{"NotSpace", "\u200Bx\u200B",
                               "\u200Bx\u200B"},  // zero width space is no White_Space
                      TrimCase{"IllFormedStops", "\xE3\x80 x \xE3", "\xE3\x80 x \xE3"},
                      TrimCase{"InnerKept", "a\u3000b", "a\u3000b"}));

TEST(LoginBase, TrimsWhiteSpaceThenTrailingSlashes) {
  EXPECT_EQ(service::login_base("  https://h.example:8443/base//\u3000"),
            "https://h.example:8443/base");
  EXPECT_EQ(service::login_base("https://h/ /"), "https://h/ ");
  EXPECT_EQ(service::login_base(" \u3000// "), "");
  EXPECT_EQ(service::login_base(" / // "), "/ ");
}

}  // namespace
}  // namespace cv
