// The opener and the asset addresses through the development host, as the page reaches them:
// which local paths and addresses the opener rows admit, the core's open_file and reveal_file on
// preview copies, and GET /asset/ with its token, scope and ranges. The host starts no
// application; its record of the opener's calls (GET /test/opener) is what is checked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/run.hpp"
#include "config/context.hpp"
#include "os/secret_protect.hpp"
#include "previews/cache_key.hpp"
#include "service/test_service.hpp"
#include "shell/asset_scope.hpp"
#include "support/devhost.hpp"
#include "support/service_rig.hpp"
#include "support/temp_folder.hpp"

namespace cv::test {
namespace {

namespace fs = std::filesystem;
// The error text open_file answers once the host has been disconnected; the last step of
// HandThePreviewCopyToTheOpener expects exactly this string.
constexpr const char* kSignedOut = "未接続です。ログインしてください";

// The build context is read once per process through a function-local static, so every test here
// uses the same identifier for the cache folders and the secret key path.
const std::string& identifier() {
  static const std::string id = build_context().identifier;
  return id;
}

// GET /test/opener: the status and the calls recorded so far.
std::pair<int, json> opener_record(const DevHost& host, bool with_token = true) {
  // A new client per call. A failed connection yields status 0 and a null body, so a comparison
  // with std::make_pair(200, ...) fails visibly instead of throwing.
  httplib::Client client(host.origin());
  httplib::Headers headers;
  // Without this header the record route answers 401, which the last check of the first test
  // relies on.
  if (with_token) headers.emplace("Authorization", "Bearer " + host.token());
  auto res = client.Get("/test/opener", headers);
  if (!res) return {0, nullptr};
  return {res->status, parse_json(res->body)};
}

// One entry of the host's opener record: the call's name and its target as a string, which the
// tests compare with the record in order.
json recorded(const std::string& call, const fs::path& target) {
  return {{"call", call}, {"target", target.string()}};
}

// A signed-in host on the test service, in a home of its own.
struct SignedInHost {
  // Members are built in declaration order, so the temporary home exists before the service and
  // the host start. They are destroyed in reverse order, before the home goes.
  TempHome home;
  ServiceRig rig;
  std::unique_ptr<DevHost> host;

  // These are EXPECT checks, so a failed start or connect is recorded but construction goes on,
  // and the test then runs against a host that may be signed out.
  SignedInHost() {
    EXPECT_TRUE(rig.start().ok());
    host = std::make_unique<DevHost>();
    // connect signs the host in with the rig's service address and token; success is an object
    // with an "ok" key.
    json connected =
        host->invoke("connect", {{"serverUrl", rig.svc.base_url()}, {"token", rig.token}});
    EXPECT_TRUE(connected.contains("ok")) << connected.dump();
  }
  // The folder where open_file and reveal_file place preview copies. Tests add cache_key of the
  // remote path and stamp plus an extension to get the expected opener target.
  fs::path copies() const { return home.cache() / identifier() / "preview"; }
};

// One row of the admission table. An empty error means the call must answer ok and appear in the
// opener record; otherwise the answer must be exactly that error.
struct Admission {
  const char* what;
  const char* cmd;  // the opener command
  const char* key;  // its argument
  std::string value;
  std::string error;  // empty: admitted
};

TEST(OpenerRows, AdmitOnlyTheFoldersOfSavedFilesAndAddressesOfTheScope) {
  SignedInHost h;
  h.rig.svc.store().put_file(h.rig.account, "docs/report.txt", "report");
  const fs::path downloads = h.home.root() / "Downloads";
  const fs::path other = h.home.root() / "other";
  h.home.write("other/x.txt", "x");
  fs::create_directories(downloads);
  // A directory link to the download folder, to check that reaching the admitted folder through a
  // link is still admitted.
  fs::create_directory_symlink(downloads, h.home.root() / "to-downloads");

  // Nothing saved yet: not even the download folder.
  json before = h.host->invoke("plugin:opener|open_path", {{"path", downloads.string()}});
  // Before any download, even the download folder is refused: admission follows saved files, not a
  // fixed list of folders.
  EXPECT_EQ(before, json({{"error", "not allowed to open path " + downloads.string()}}));

  // Saving report.txt into Downloads is what admits that folder for open_path, and the file and
  // folder for reveal_item_in_dir.
  json saved = h.host->invoke("download", {{"path", "/home/u1/docs/report.txt"},
                                           {"name", "report.txt"},
                                           {"dest", (downloads / "report.txt").string()},
                                           {"kind", "file"}});
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  const std::string file = (downloads / "report.txt").string();

  // The three refusal texts differ only in their verb, and each ends with the argument exactly as
  // sent.
  auto refused_path = [](const std::string& p) { return "not allowed to open path " + p; };
  auto refused_item = [](const std::string& p) { return "not allowed to reveal path " + p; };
  auto refused_url = [](const std::string& u) { return "not allowed to open url " + u; };
  const std::string via_link = (h.home.root() / "to-downloads").string();
  // This path starts with the admitted folder but leaves it through "..", so a prefix match alone
  // must not admit it.
  const std::string around = (downloads / ".." / "other").string();
  const std::string missing = (downloads / "missing.txt").string();
  const std::string outside = (other / "x.txt").string();
  const std::string around_file = (downloads / ".." / "other" / "x.txt").string();
  // open_path admits the folder itself or through the link, but not the file, other folders, the
  // parent, a ".." escape or a relative path. reveal_item_in_dir admits the saved file and its
  // folder only. open_url admits https, mailto and tel, and refuses file, javascript and an
  // address with a space.
  const Admission cases[] = {
      {"the saved file's folder", "open_path", "path", downloads.string(), ""},
      {"that folder through a link", "open_path", "path", via_link, ""},
      {"the saved file itself", "open_path", "path", file, refused_path(file)},
      {"another folder", "open_path", "path", other.string(), refused_path(other.string())},
      {"the folder above", "open_path", "path", h.home.root().string(),
       refused_path(h.home.root().string())},
      {"out again through ..", "open_path", "path", around, refused_path(around)},
      {"a relative path", "open_path", "path", "Downloads", refused_path("Downloads")},
      {"the saved file", "reveal_item_in_dir", "path", file, ""},
      {"the folder", "reveal_item_in_dir", "path", downloads.string(), ""},
      {"a missing file there", "reveal_item_in_dir", "path", missing, refused_item(missing)},
      {"a file elsewhere", "reveal_item_in_dir", "path", outside, refused_item(outside)},
      {"elsewhere through ..", "reveal_item_in_dir", "path", around_file,
       refused_item(around_file)},
      {"https", "open_url", "url", "https://example.test/a?b=c", ""},
      {"mailto", "open_url", "url", "mailto:a@example.test", ""},
      {"tel", "open_url", "url", "tel:+81-3-0000-0000", ""},
      {"file", "open_url", "url", "file:///etc/passwd", refused_url("file:///etc/passwd")},
      {"script", "open_url", "url", "javascript:alert(1)", refused_url("javascript:alert(1)")},
      {"a blank", "open_url", "url", "https://a b/", refused_url("https://a b/")},
  };
  // Built as the rows run, so it lists only the admitted calls, in table order.
  json expected_record = json::array();
  for (const auto& c : cases) {
    json answer = h.host->invoke(std::string("plugin:opener|") + c.cmd, {{c.key, c.value}});
    if (c.error.empty()) {
      EXPECT_EQ(answer, json({{"ok", nullptr}})) << c.what;
      // The recorded target is the value as sent, not a resolved path: the row that goes through
      // the link is expected under the link's own path.
      expected_record.push_back(
          {{"call", std::string(c.cmd) == "reveal_item_in_dir" ? "reveal_item_in_dir" : c.cmd},
           {"target", c.value}});
    } else {
      EXPECT_EQ(answer, json({{"error", c.error}})) << c.what;
    }
  }
  // The wrong argument key ("file" instead of "path") must fail. Its text is not checked, and it
  // must add nothing to the record.
  json no_arg = h.host->invoke("plugin:opener|open_path", {{"file", downloads.string()}});
  EXPECT_TRUE(no_arg.contains("error")) << no_arg.dump();

  // The whole record is compared, so any call recorded from a refused row, or from the call
  // without its argument, fails here.
  EXPECT_EQ(opener_record(*h.host), std::make_pair(200, expected_record));
  EXPECT_EQ(opener_record(*h.host, false).first, 401);
}

TEST(OpenAndReveal, HandThePreviewCopyToTheOpener) {
  SignedInHost h;
  h.rig.svc.store().put_file(h.rig.account, "docs/photo.JPG", "jpeg bytes");
  h.rig.svc.store().put_file(h.rig.account, "docs/notes", "no extension");
  const std::string photo = "/home/u1/docs/photo.JPG";
  // The copy's name is the cache key of the remote path and stamp, plus the extension with its
  // case kept: ".JPG", not ".jpg".
  const fs::path copy = h.copies() / (previews::cache_key(photo, "10-a") + ".JPG");
  // A name without an extension gives a copy name that ends in a bare dot.
  const fs::path bare = h.copies() / (previews::cache_key("/home/u1/docs/notes", "12-b") + ".");

  // open_file downloads the remote file into the copy and hands the copy to open_path.
  EXPECT_EQ(h.host->invoke("open_file", {{"path", photo}, {"stamp", "10-a"}}),
            json({{"ok", nullptr}}));
  EXPECT_EQ(h.home.read(copy), "jpeg bytes");
  // The copy is on the disk now: the reveal asks for nothing.
  EXPECT_EQ(h.host->invoke("reveal_file", {{"path", photo}, {"stamp", "10-a"}, {"kind", "file"}}),
            json({{"ok", nullptr}}));
  // Still one download request: reveal_file reused the copy already on disk for the same path and
  // stamp.
  EXPECT_EQ(h.rig.svc.log().requests_to("/api/download").size(), 1u);
  // No kind is given here, and the notes have no copy yet, so this download is the second request.
  EXPECT_EQ(h.host->invoke("reveal_file", {{"path", "/home/u1/docs/notes"}, {"stamp", "12-b"}}),
            json({{"ok", nullptr}}));

  // A folder is local only where the mount client shows it; nothing is asked of the service.
  EXPECT_EQ(
      h.host->invoke("reveal_file",
                     {{"path", "/home/u1/docs"}, {"stamp", "0-"}, {"kind", "folder"}}),
      json({{"error",
             "フォルダを開くには仮想ドライブをマウントしてください（設定 → 仮想ドライブ）"}}));
  // The service has no such file: open_file fails, yet the attempt is the third download request
  // counted below (photo, notes, gone).
  json gone = h.host->invoke("open_file", {{"path", "/home/u1/docs/gone.txt"}, {"stamp", "1-"}});
  EXPECT_TRUE(gone.contains("error")) << gone.dump();
  EXPECT_EQ(h.rig.svc.log().requests_to("/api/download").size(), 3u);

  // Only three calls reach the opener. The folder's refusal and the failed open add nothing.
  EXPECT_EQ(opener_record(*h.host),
            std::make_pair(
                200, json::array({recorded("open_path", copy), recorded("reveal_item_in_dir", copy),
                                  recorded("reveal_item_in_dir", bare)})));

  // After disconnect, open_file refuses with the signed-out text even though the photo's copy is
  // already on disk.
  ASSERT_TRUE(h.host->invoke("disconnect").contains("ok"));
  EXPECT_EQ(h.host->invoke("open_file", {{"path", photo}, {"stamp", "10-a"}}),
            json({{"error", kSignedOut}}));
}

// The opener gets the copy under the extension of the name as written, so that it picks the
// application that the name asks for; only what cannot stand in a file name is dropped.
TEST(OpenAndReveal, TheCopyCarriesTheExtensionAsWritten) {
  SignedInHost h;
  struct Case {
    const char* rel;
    const char* suffix;
  };
  json expected = json::array();
  // Full-width extensions stay as written. Of "a.tar.GZ" only the last extension is kept. The
  // newline inside "x.j\npg" is dropped, leaving ".jpg".
  for (const Case& c : {Case{"src/main.c++", ".c++"}, Case{"写真/b.ｊｐｇ", ".ｊｐｇ"},
                        Case{"a.tar.GZ", ".GZ"}, Case{"x.j\npg", ".jpg"}}) {
    h.rig.svc.store().put_file(h.rig.account, c.rel, "bytes");
    const std::string path = "/home/u1/" + std::string(c.rel);
    EXPECT_EQ(h.host->invoke("open_file", {{"path", path}, {"stamp", "5-x"}}),
              json({{"ok", nullptr}}))
        << c.rel;
    // Every case uses the same stamp; the distinct paths give distinct keys, so the copies cannot
    // collide.
    expected.push_back(
        recorded("open_path", h.copies() / (previews::cache_key(path, "5-x") + c.suffix)));
  }
  EXPECT_EQ(opener_record(*h.host), std::make_pair(200, expected));
}

// GET /asset/<encoded>?token= on the asset origin (or another): the status, the body and the
// named headers.
struct AssetAnswer {
  // Status 0 and empty strings mean no response arrived.
  int status = 0;
  std::string body;
  // policy holds the single Content-Security-Policy value, or "N policies" when the count is not
  // one. For example, a missing header gives "0 policies", so comparing with the constant also
  // catches a missing or doubled header.
  std::string type, range, nosniff, policy;
};

AssetAnswer get_asset(const DevHost& host, const fs::path& path, const std::string& query,
                      const std::string& range = "", const std::string& host_name = "",
                      const std::string& origin = "") {
  // Defaults to the asset origin. Passing the page's origin sends the same request to the page's
  // server instead.
  httplib::Client client(origin.empty() ? host.asset_origin() : origin);
  httplib::Headers headers;
  if (!range.empty()) headers.emplace("Range", range);
  // Overriding Host sends a name other than the asset origin's own, for the 421 checks.
  if (!host_name.empty()) headers.emplace("Host", host_name);
  // asset_address_path encodes the local path, and the query carrying the token is appended
  // unchanged.
  auto res = client.Get("/asset" + shell::asset_address_path(path) + query, headers);
  if (!res) return {};
  return {
      res->status, res->body, res->get_header_value("Content-Type"),
      res->get_header_value("Content-Range"), res->get_header_value("X-Content-Type-Options"),
      // one policy, not two of them
      res->get_header_value_count("Content-Security-Policy") == 1
          ? res->get_header_value("Content-Security-Policy")
          : std::to_string(res->get_header_value_count("Content-Security-Policy")) + " policies"};
}

// The asset addresses have an origin and a token of their own: the page's origin serves none,
// and the page's token opens none.
TEST(AssetRoute, ServesFilesOfTheScopeOnlyWithTheToken) {
  TempHome home;
  // The temporary folder is in the scope: this home is made there, so it gets one of its own.
  home.set_env("TMPDIR", home.write("tmp/.keep", "").parent_path().string());
  DevHost host;
  // The later rows rely on the two origins and the two tokens being distinct.
  ASSERT_NE(host.asset_origin(), host.origin());
  ASSERT_NE(host.asset_token(), host.token());
  const std::string token = "?token=" + host.asset_token();
  // The space and the '#' in the name must survive asset_address_path's encoding for this request
  // to reach the file.
  const fs::path thumb =
      home.write(home.cache() / identifier() / "thumb" / "a b#1.webp", "0123456789");
  const fs::path secret = home.write(home.root() / "private" / "notes.txt", "secret");
  // A link placed inside the thumbnail folder but pointing at the private file outside the scope;
  // it must be refused although its own path lies in the scope.
  fs::create_symlink(secret, home.cache() / identifier() / "thumb" / "leak.txt");
  // The secret key's path for this identifier; a file is written there so that the refusal below
  // is tested against a real file.
  auto key = os::secret_key_path(identifier());
  ASSERT_TRUE(key.ok()) << key.error();
  home.write(*key, "key bytes");

  AssetAnswer whole = get_asset(host, thumb, token);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "0123456789");
  EXPECT_EQ(whole.type, "image/webp");
  EXPECT_EQ(whole.nosniff, "nosniff");
  EXPECT_EQ(whole.policy, shell::kAssetContentSecurityPolicy);

  // The range is inclusive: bytes 2 to 5 of the ten-byte file are the four bytes "2345", with
  // "bytes 2-5/10" as the Content-Range.
  AssetAnswer part = get_asset(host, thumb, token, "bytes=2-5");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "2345");
  EXPECT_EQ(part.range, "bytes 2-5/10");
  // A start at 20, past the end of the ten-byte file, cannot be satisfied: 416.
  EXPECT_EQ(get_asset(host, thumb, token, "bytes=20-").status, 416);

  struct Refused {
    const char* what;
    fs::path path;
    std::string query;
    int status;
  };
  // Token failures answer 403 and path refusals 404, including for a real file with a correct
  // token.
  const Refused refused[] = {
      {"no token", thumb, "", 403},
      {"a wrong token", thumb, "?token=x", 403},
      {"the page's token", thumb, "?token=" + host.token(), 403},
      {"outside the scope", secret, token, 404},
      {"a link leaving the scope", home.cache() / identifier() / "thumb" / "leak.txt", token, 404},
      {"the key file", *key, token, 404},
      {"a folder", home.cache() / identifier() / "thumb", token, 404},
  };
  for (const auto& r : refused) {
    AssetAnswer a = get_asset(host, r.path, r.query);
    EXPECT_EQ(a.status, r.status) << r.what;
    // No refusal's body may carry the private file's content.
    EXPECT_EQ(a.body.find("secret"), std::string::npos) << r.what;
    // Refusals carry the same single policy as served files.
    EXPECT_EQ(a.policy, shell::kAssetContentSecurityPolicy) << r.what;
  }
  // The page's origin answers 404 to asset addresses whatever token is sent.
  for (const std::string& query : {token, "?token=" + host.token()})
    EXPECT_EQ(get_asset(host, thumb, query, "", "", host.origin()).status, 404)
        << "the page's origin serves no asset";
}

// Every Range header is the scope's to decide, also those the HTTP library would refuse itself.
TEST(AssetRoute, AnswersEachRangeAsTheScopeDoes) {
  TempHome home;
  home.set_env("TMPDIR", home.write("tmp/.keep", "").parent_path().string());
  DevHost host;
  const std::string token = "?token=" + host.asset_token();
  const fs::path clip =
      home.write(home.cache() / identifier() / "media" / "clip.mp4", "0123456789");
  // The scope built from the same identifier, so serve_asset can be called directly as the
  // reference answer for each range.
  const shell::AssetScope scope = shell::asset_scope(identifier());

  // Valid, suffix, open-ended, unsatisfiable, reversed, odd-case, spaced, bare, multi-range,
  // non-numeric and wrong-unit forms. For each one, the host must agree with the direct call on
  // status, body and Content-Range.
  for (const char* range :
       {"bytes=2-5", "bytes=-3", "bytes=4-", "bytes=20-", "bytes=-0", "bytes=100-50", "bytes=5-2",
        "BYTES=5-6", "bytes= 5-6", "bytes=5", "bytes=0-1,4-5", "bytes=x-1", "items=0-1",
        "bytes=--1", "bytes=1-2-3"}) {
    SCOPED_TRACE(range);
    shell::AssetResponse direct = shell::serve_asset(scope, clip, std::string_view(range));
    std::string direct_range;
    // Stays empty when the direct answer has no Content-Range, matching the empty value the client
    // reports for an absent header.
    for (const auto& [name, value] : direct.headers)
      if (name == "Content-Range") direct_range = value;
    AssetAnswer served = get_asset(host, clip, token, range);
    EXPECT_EQ(served.status, direct.status);
    // An empty optional from read_asset_body compares as an empty body.
    EXPECT_EQ(served.body, shell::read_asset_body(direct).value_or(""));
    EXPECT_EQ(served.range, direct_range);
    // The type and nosniff depend on the file only, whatever the range.
    EXPECT_EQ(served.type, "video/mp4");
    EXPECT_EQ(served.nosniff, "nosniff");
  }

  // No range, parsed by the library or not, cuts the refusals without the token or the host's
  // own name.
  for (const char* range : {"bytes=1-3", "bytes=5", "bytes=9-2", "bytes=5-6,9-2"}) {
    SCOPED_TRACE(range);
    // Without a token the answer is 403 with body "forbidden" and no Content-Range, even for a
    // range the library would parse itself.
    AssetAnswer no_token = get_asset(host, clip, "", range);
    EXPECT_EQ(no_token.status, 403);
    EXPECT_EQ(no_token.body, "forbidden");
    EXPECT_EQ(no_token.range, "");
    // A Host naming another server gets 421 with an empty body.
    AssetAnswer elsewhere = get_asset(host, clip, token, range, "evil.example:1");
    EXPECT_EQ(elsewhere.status, 421);
    EXPECT_EQ(elsewhere.body, "");
    // The port keeps its colon: for an origin ending in ":8123" this is ":8123", so the Host names
    // the page's own address, which the asset origin must also refuse.
    const std::string page_port = host.origin().substr(host.origin().rfind(':'));
    EXPECT_EQ(get_asset(host, clip, token, range, "127.0.0.1" + page_port).status, 421)
        << "the page's own name is not the asset origin's";
  }
}

}  // namespace
}  // namespace cv::test
