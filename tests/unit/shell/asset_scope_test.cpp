// Local files for the page: the scope with links resolved, regular files only, never the key
// file, fixed types and byte ranges.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "os/secret_protect.hpp"
#include "shell/asset_scope.hpp"
#include "support/temp_folder.hpp"

namespace cv {
namespace {

namespace fs = std::filesystem;
// The application id whose cache and data folders under the temporary home form half of the scope;
// the key-file test also stores its secret under it.
constexpr char kId[] = "jp.example.assets";

// A home whose temporary folder and download folder are inside it too, so that nothing of the
// machine's own /tmp is in the scope.
struct AssetHome {
  // Points HOME and the XDG folders into a fresh folder until the fixture goes, then restores the
  // variables.
  test::TempHome home;
  // Members are initialized in declaration order before the constructor body runs, so this folder
  // is made before TMPDIR is pointed into the home, and it is where the links that must be refused
  // lead.
  test::TempFolder outside{"cv-outside"};
  fs::path cache, data, temp, downloads;

  // Makes the four scope folders, then points TMPDIR at the home's own tmp, so the scope's
  // temporary folder is one this test owns and cleans up.
  AssetHome() {
    cache = home.cache() / kId;
    data = home.data() / kId;
    temp = home.root() / "tmp";
    downloads = home.root() / "Downloads";
    for (const auto& dir : {cache, data, temp, downloads}) fs::create_directories(dir);
    home.set_env("TMPDIR", temp.string());
  }
  // Built anew on each call, so it sees the TMPDIR the constructor set and any link a test has put
  // in place of a scope folder.
  shell::AssetScope scope() const { return shell::asset_scope(kId); }
};

// Each of the four scope folders serves a file in a subfolder; the upper-case ".PNG" still maps to
// image/png, so the extension is matched without regard to case.
TEST(AssetScope, ServesFilesOfEachScopeFolder) {
  AssetHome h;
  for (const auto& dir : {h.cache, h.data, h.temp, h.downloads}) {
    fs::path file = h.home.write(dir / "sub" / "pic.PNG", "image bytes");
    auto r = shell::serve_asset(h.scope(), file, std::nullopt);
    EXPECT_EQ(r.status, 200) << file;
    EXPECT_EQ(r.mime, "image/png");
    EXPECT_EQ(shell::read_asset_body(r), "image bytes");
    // The pair is compared exactly, so the header's name and value must match in case.
    EXPECT_NE(std::find(r.headers.begin(), r.headers.end(),
                        std::pair<std::string, std::string>("X-Content-Type-Options", "nosniff")),
              r.headers.end());
  }
}

// Whole, partial, unsatisfiable and refused answers alike: no type guessed, and a policy under
// which nothing served runs script or reaches out; only a PDF document, which the window's
// viewer shows in no sandboxed origin, goes without the sandbox.
TEST(AssetScope, EveryAnswerCarriesNosniffAndTheSandboxPolicy) {
  AssetHome h;
  // An SVG carrying a script element; only the sandbox policy keeps it from running when shown.
  const fs::path svg = h.home.write(h.cache / "preview" / "evil.svg", "<svg><script/></svg>");
  // HTML bytes under a PDF name: the type comes from the extension alone, so this answers as
  // application/pdf and takes the PDF policy, not the content's type.
  const fs::path pdf = h.home.write(h.cache / "preview" / "a.PDF", "<html><script>x</script>");
  const std::string sandboxed(shell::kAssetContentSecurityPolicy);
  const std::string pdf_policy(shell::kPdfAssetContentSecurityPolicy);
  struct Case {
    fs::path path;
    std::optional<std::string_view> range;
    int status;
    std::string policy;
  };
  // The SVG is 20 bytes long, so "bytes=900-" starts past its end and answers 416; "gone.svg" is
  // missing and /etc/hostname lies outside the scope, and both answer 404.
  for (const Case& c :
       {Case{svg, std::nullopt, 200, sandboxed}, Case{svg, "bytes=0-3", 206, sandboxed},
        Case{svg, "bytes=900-", 416, sandboxed},
        Case{h.cache / "gone.svg", std::nullopt, 404, sandboxed},
        Case{"/etc/hostname", std::nullopt, 404, sandboxed},
        Case{pdf, std::nullopt, 200, pdf_policy}, Case{pdf, "bytes=0-3", 206, pdf_policy}}) {
    auto r = shell::serve_asset(h.scope(), c.path, c.range);
    EXPECT_EQ(r.status, c.status) << c.path;
    // Collects every value under the name, so a header sent twice fails the single-element match
    // below.
    auto header = [&](const char* name) {
      std::vector<std::string> values;
      for (const auto& [n, v] : r.headers)
        if (n == name) values.push_back(v);
      return values;
    };
    EXPECT_THAT(header("X-Content-Type-Options"), ::testing::ElementsAre("nosniff")) << c.path;
    EXPECT_THAT(header("Content-Security-Policy"), ::testing::ElementsAre(c.policy)) << c.path;
  }
  // The sandboxed policy leads with the sandbox directive, which has no value and ends at its
  // semicolon.
  EXPECT_EQ(sandboxed.substr(0, 8), "sandbox;");
  for (const std::string& policy : {sandboxed, pdf_policy}) {
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("script-src"), std::string::npos) << policy;
  }
  EXPECT_EQ(shell::asset_mime_type(pdf), "application/pdf");
}

// Each case must answer 404 and hold no open file: links out of the scope, "..", a bare outside
// path, a prefix sibling, a pipe, a folder, a missing file and a relative path.
TEST(AssetScope, RefusesWhatIsOutsideOrNotARegularFile) {
  AssetHome h;
  fs::path secret = h.outside.write("secret.txt", "outside");
  // A link inside the cache folder whose target lies outside, so the check has to follow the
  // resolved path, not the path as asked.
  fs::create_symlink(secret, h.cache / "link.txt");
  // A folder link, so the escape happens on the way to the file rather than at the file itself.
  fs::create_symlink(h.outside.root(), h.data / "dirlink");
  fs::path sibling = h.home.root() / "Downloads-other";  // shares a prefix with a scope folder
  h.home.write(sibling / "f.txt", "near");
  // A named pipe inside the scope; it is not a regular file and must be refused even though its
  // path is inside.
  ASSERT_EQ(::mkfifo((h.temp / "fifo").c_str(), 0600), 0);

  struct Case {
    fs::path path;
    const char* why;
  };
  for (const Case& c :
       {Case{h.cache / "link.txt", "link leaving the scope"},
        Case{h.data / "dirlink" / "secret.txt", "folder link leaving it"},
        Case{h.cache / ".." / ".." / ".config", "dot-dot out"}, Case{secret, "outside"},
        Case{sibling / "f.txt", "a sibling with a scope folder's prefix"},
        Case{h.temp / "fifo", "a pipe"}, Case{h.cache, "a folder"},
        Case{h.cache / "missing.png", "missing"}, Case{"relative/pic.png", "relative"}}) {
    auto r = shell::serve_asset(h.scope(), c.path, std::nullopt);
    EXPECT_EQ(r.status, 404) << c.why;
    // A refused answer keeps no file descriptor open.
    EXPECT_FALSE(r.file.valid()) << c.why;
  }
}

// The Downloads folder becomes a link to a folder outside the home; files reached through it count
// as inside, whether asked by the link path or by the real path.
TEST(AssetScope, AScopeFolderThatIsALinkStillWorks) {
  AssetHome h;
  fs::path real_downloads = h.outside.root() / "real downloads";
  fs::create_directories(real_downloads);
  // The empty folder is removed first because create_symlink fails when the name already exists.
  fs::remove(h.downloads);
  fs::create_symlink(real_downloads, h.downloads);
  fs::path file = h.home.write(real_downloads / "a.pdf", "%PDF");

  auto via_link = shell::serve_asset(h.scope(), h.downloads / "a.pdf", std::nullopt);
  EXPECT_EQ(via_link.status, 200);
  EXPECT_EQ(via_link.mime, "application/pdf");
  EXPECT_EQ(shell::serve_asset(h.scope(), file, std::nullopt).status, 200);  // its real path too
  // The rest of the outside folder stays out.
  h.outside.write("other.txt", "x");
  // Only the linked folder itself joins the scope; a sibling file in the same outside folder still
  // answers 404.
  EXPECT_EQ(shell::serve_asset(h.scope(), h.outside.root() / "other.txt", std::nullopt).status,
            404);
}

// A file link in the cache and a folder link in the temporary folder both resolve to a file in the
// data folder, so both are served.
TEST(AssetScope, LinksThatStayInsideTheScopeAreServed) {
  AssetHome h;
  fs::path file = h.home.write(h.data / "deep" / "clip.webm", "webm bytes");
  fs::create_symlink(file, h.cache / "clip-link.webm");
  fs::create_symlink(h.data / "deep", h.temp / "deep-link");
  for (const auto& path : {h.cache / "clip-link.webm", h.temp / "deep-link" / "clip.webm"}) {
    auto r = shell::serve_asset(h.scope(), path, std::nullopt);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(shell::read_asset_body(r), "webm bytes") << path;
  }
}

// Everyone may write in the temporary folder: a folder on the way to a file there may turn into
// a link to a folder outside while the request is answered. No byte of the outside is served.
TEST(AssetScope, AFolderSwappedForALinkMeanwhileServesNothingOutside) {
  // The outside file has different content, so any byte served from it shows up as a body other
  // than "inside".
  AssetHome h;
  h.outside.write("f.txt", "OUTSIDE");
  fs::path swap = h.temp / "swap";
  h.home.write(swap / "f.txt", "inside");
  fs::path other = h.temp / "swap-other";
  // "swap-other" starts as a link to the outside folder; each exchange puts it in swap's place and
  // the real folder in its own.
  fs::create_symlink(h.outside.root(), other);

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    // RENAME_EXCHANGE swaps the two names atomically, so at every moment "swap" is either the real
    // folder or the link.
    while (!stop.load())  // the folder and the link change places, in one step each time
      ::renameat2(AT_FDCWD, swap.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
  });
  // Built once, so every request is checked against the same scope while the folders move.
  const shell::AssetScope scope = h.scope();
  int served = 0, outside = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Bounded both by count and by five seconds of wall time so a slow machine still ends.
  for (int i = 0; i < 20000 && std::chrono::steady_clock::now() < until; ++i) {
    auto r = shell::serve_asset(scope, swap / "f.txt", std::nullopt);
    // Refusals during a swap are allowed; only answers that were actually served are counted and
    // checked.
    if (r.status != 200) continue;
    ++served;
    if (shell::read_asset_body(r) != "inside") ++outside;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(outside, 0) << "of " << served << " files served";
  // At least one request must succeed, or the check above would hold without proving anything.
  EXPECT_GT(served, 0);
}

// The stored key file is refused under its own path, through a symlink and through a hard link
// with an image name.
TEST(AssetScope, NeverServesTheKeyFileByAnyName) {
  AssetHome h;
  ASSERT_TRUE(os::protect_secret(kId, "token").ok());
  fs::path key = *os::secret_key_path(kId);
  ASSERT_TRUE(fs::exists(key));
  // The key sits in the data folder, inside the scope, so the refusal cannot come from the scope
  // check alone.
  ASSERT_EQ(key.parent_path(), h.data);
  fs::create_symlink(key, h.cache / "key-link");
  // A hard link is the same file under another name and extension, so the refusal cannot rest on
  // the name alone.
  fs::create_hard_link(key, h.data / "key-copy.png");

  for (const auto& path : {key, h.cache / "key-link", h.data / "key-copy.png"})
    EXPECT_EQ(shell::serve_asset(h.scope(), path, std::nullopt).status, 404) << path;
}

struct RangeCase {
  const char* header;
  int status;
  const char* body;           // nullptr: no body
  const char* content_range;  // nullptr: none
};

class AssetRanges : public ::testing::TestWithParam<RangeCase> {};

// The file holds ten bytes, "0123456789", so each case below is traced against offsets 0 to 9.
TEST_P(AssetRanges, AnswerOneRangeOrTheWholeFile) {
  const auto& c = GetParam();
  AssetHome h;
  fs::path file = h.home.write(h.cache / "v.mp4", "0123456789");
  // The empty-header case passes an empty view rather than nullopt, and it must still answer with
  // the whole file.
  auto r = shell::serve_asset(h.scope(), file, std::string_view(c.header));
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.mime, "video/mp4");
  if (c.body) {
    EXPECT_EQ(shell::read_asset_body(r), c.body);
  }
  std::string got_range;
  for (const auto& [name, value] : r.headers)
    if (name == "Content-Range") got_range = value;
  // A missing Content-Range header is compared as the empty string.
  EXPECT_EQ(got_range, c.content_range ? c.content_range : "");
}

INSTANTIATE_TEST_SUITE_P(Headers, AssetRanges,
                         ::testing::Values(RangeCase{"bytes=0-3", 206, "0123", "bytes 0-3/10"},
                                           RangeCase{"bytes=4-", 206, "456789", "bytes 4-9/10"},
                                           RangeCase{"bytes=8-100", 206, "89", "bytes 8-9/10"},
                                           RangeCase{"bytes=-3", 206, "789", "bytes 7-9/10"},
                                           RangeCase{"bytes=-30", 206, "0123456789",
                                                     "bytes 0-9/10"},
                                           RangeCase{"bytes=10-", 416, nullptr, "bytes */10"},
                                           RangeCase{"bytes=-0", 416, nullptr, "bytes */10"},
                                           RangeCase{"bytes=5-2", 200, "0123456789", nullptr},
                                           RangeCase{"bytes=0-1,4-5", 200, "0123456789", nullptr},
                                           RangeCase{"items=0-1", 200, "0123456789", nullptr},
                                           RangeCase{"bytes=x-1", 200, "0123456789", nullptr},
                                           RangeCase{"", 200, "0123456789", nullptr}));

// Case is ignored ("a.JPG"); HTML is served as plain text so it never renders, and an unknown or
// missing extension gives octet-stream.
TEST(AssetScope, TypesAreFixedByExtension) {
  struct Case {
    const char* name;
    const char* type;
  };
  for (const Case& c :
       {Case{"a.JPG", "image/jpeg"}, Case{"a.svg", "image/svg+xml"}, Case{"a.webm", "video/webm"},
        Case{"a.mp3", "audio/mpeg"}, Case{"a.html", "text/plain; charset=utf-8"},
        Case{"a.exe", "application/octet-stream"}, Case{"noext", "application/octet-stream"}})
    EXPECT_EQ(shell::asset_mime_type(c.name), c.type) << c.name;
}

TEST(AssetScope, AddressPathsRoundTrip) {
  for (const char* path : {"/tmp/a b/c.png", "/x/%41?#&/日本.jpg", "/plain/path"}) {
    std::string encoded = shell::asset_address_path(path);
    // Blank, "?", "#" and "&" are all escaped, so the encoded path cannot break the address into
    // query or fragment.
    EXPECT_EQ(encoded.find_first_of(" ?#&"), std::string::npos) << encoded;
    auto back = shell::asset_path_from_address(encoded);
    ASSERT_TRUE(back.ok()) << encoded;
    EXPECT_EQ(back->string(), path);
  }
  // A blank becomes "%20" while "/" stays as it is.
  EXPECT_EQ(shell::asset_address_path("/a b/c"), "/a%20b/c");
  // Decoding refuses an empty or relative path, a cut-off or non-hex escape, and an escaped NUL
  // byte.
  for (const char* bad : {"", "relative", "/bad%2", "/bad%zz", "/nul%00here"})
    EXPECT_FALSE(shell::asset_path_from_address(bad).ok()) << bad;
}

}  // namespace
}  // namespace cv
