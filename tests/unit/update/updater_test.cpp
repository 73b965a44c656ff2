// The updater: version order, the feed, minisign signatures made by minisign itself, and
// installs over loopback HTTPS from the test service in this process (those through the
// development host are in tests/headless/updater_devhost_test.cpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/context.hpp"
#include "support/temp_folder.hpp"
#include "support/update_signing.hpp"
#include "update/minisign.hpp"
#include "update/updater.hpp"
#include "util/semver.hpp"

namespace cv::test {
namespace {

namespace fs = std::filesystem;

// ---- Versions ----

struct OrderCase {
  const char* lower;
  const char* higher;
};

// Cases cover numeric rather than textual ordering of components (0.3.9 before 0.10.0), a
// pre-release ranking below its release, a longer pre-release list ranking above its own prefix,
// numeric identifiers ranking below alphanumeric ones (9 before a), and a leading v accepted on
// either side.
TEST(SemVer, OrdersByPrecedence) {
  const OrderCase cases[] = {
      {"0.3.0", "0.3.1"},
      {"0.3.0", "0.4.0"},
      {"0.3.9", "0.10.0"},
      {"0.9.9", "1.0.0"},
      {"1.0.0-alpha", "1.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta", "1.0.0-beta.2"},
      {"1.0.0-rc.1", "1.0.0"},
      {"0.3.0", "v0.3.1"},
      {"1.0.0-9", "1.0.0-a"},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE labels any failure inside this iteration with its pair, so a failing case names
    // itself.
    SCOPED_TRACE(std::string(c.lower) + " < " + c.higher);
    auto a = parse_semver(c.lower), b = parse_semver(c.higher);
    // ASSERT stops the test here if either text fails to parse, before the dereferences below.
    ASSERT_TRUE(a && b);
    // Checking both directions catches a comparison that returns the same sign whichever way round
    // it is called.
    EXPECT_TRUE(compare_semver(*a, *b) < 0);
    EXPECT_TRUE(compare_semver(*b, *a) > 0);
  }
  // Build metadata and the leading "v" change nothing.
  EXPECT_TRUE(compare_semver(*parse_semver("v1.2.3+build.7"), *parse_semver("1.2.3")) == 0);
  // semver_text gives the normalised text: the leading v and the build metadata after + are
  // dropped, so v1.2.3-rc.1+b becomes 1.2.3-rc.1.
  EXPECT_EQ(semver_text(*parse_semver("v1.2.3-rc.1+b")), "1.2.3-rc.1");
}

// Each text breaks one rule: too few or too many components, a leading zero in a number or numeric
// pre-release identifier, an empty pre-release or build part, an empty identifier between dots, a
// space, a capital V, a leading space or sign, a non-numeric component, or a component too large
// to hold, which must give no value.
TEST(SemVer, RefusesWhatIsNotAVersion) {
  for (const char* text :
       {"", "v", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
        "1.2.3+", "1.2.3+a b", "V1.2.3", " 1.2.3", "1.2.x", "-1.2.3", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semver(text).has_value()) << text;
  }
}

// ---- The feed ----

json feed(const std::string& version,
          const std::string& platform = std::string(update::update_platform()),
          const std::string& url = "https://updates.example/cindervale") {
  // Builds a feed with one platform entry under the given key; callers vary version, platform or
  // url so that each case reaches one branch of read_update_feed.
  return json{{"version", version},
              {"notes", "notes"},
              {"pub_date", "2026-12-01"},
              {"platforms", {{platform, {{"url", url}, {"signature", "c2ln"}}}}}};
}

TEST(UpdateFeed, OffersOnlyAGreaterVersionForThisMachine) {
  auto offer =
      update::read_update_feed(compact(feed("v0.4.0")), "0.3.0", update::update_platform());
  // The result is a status holding an optional offer: ok with no value means nothing to offer,
  // while an error means the feed itself was refused.
  ASSERT_TRUE(offer.ok()) << offer.error();
  ASSERT_TRUE(offer->has_value());
  // The offer keeps the feed's version text as written, leading v included, not the normalised
  // form.
  EXPECT_EQ((*offer)->version, "v0.4.0");
  EXPECT_EQ((*offer)->current_version, "0.3.0");
  EXPECT_EQ((*offer)->notes, "notes");
  EXPECT_EQ((*offer)->date, "2026-12-01");
  EXPECT_EQ((*offer)->url, "https://updates.example/cindervale");
  EXPECT_EQ((*offer)->signature, "c2ln");

  // notes and pub_date are optional: without them the feed still gives an offer, with both fields
  // empty.
  json bare = feed("0.3.1");
  bare.erase("notes");
  bare.erase("pub_date");
  auto without_notes = update::read_update_feed(compact(bare), "0.3.0", update::update_platform());
  ASSERT_TRUE(without_notes.ok() && without_notes->has_value());
  EXPECT_FALSE((*without_notes)->notes.has_value());
  EXPECT_FALSE((*without_notes)->date.has_value());

  // Equal, older and a pre-release of the same version: nothing, whatever the platforms hold.
  for (const char* v : {"0.3.0", "v0.3.0", "0.2.9", "0.3.0-rc.1", "0.3.0+build.2"}) {
    // The platform never matches, yet the result is ok with no offer: the version is compared
    // before the platform entry is looked up. Build metadata compares equal and a pre-release of
    // 0.3.0 ranks below it, so neither is greater.
    auto none =
        update::read_update_feed(compact(feed(v, "other")), "0.3.0", update::update_platform());
    ASSERT_TRUE(none.ok()) << v << ": " << none.error();
    EXPECT_FALSE(none->has_value()) << v;
  }
}

TEST(UpdateFeed, RefusesAFeedOfAnotherForm) {
  const std::string platform(update::update_platform());
  json no_url = feed("0.4.0");
  no_url["platforms"][platform].erase("url");
  json platforms_list = feed("0.4.0");
  platforms_list["platforms"] = json::array();
  struct Case {
    std::string body;
    std::string error;
  };
  // The expected texts show the order of checks: object shape, version presence and type, version
  // syntax, this machine's platform entry, url and signature, then the https scheme. A platforms
  // array is treated like a missing platform entry.
  const std::vector<Case> cases = {
      {"not json", "更新情報の形式が正しくありません: JSON のオブジェクトではありません"},
      {"[1]", "更新情報の形式が正しくありません: JSON のオブジェクトではありません"},
      {"{}", "更新情報の形式が正しくありません: version がありません"},
      {R"({"version":4})", "更新情報の形式が正しくありません: version がありません"},
      {R"({"version":"four"})",
       "更新情報の形式が正しくありません: version が正しくありません: four"},
      {compact(feed("0.4.0", "windows-x86_64")),
       "更新情報の形式が正しくありません: この環境 (" + platform + ") 向けの更新がありません"},
      {compact(platforms_list),
       "更新情報の形式が正しくありません: この環境 (" + platform + ") 向けの更新がありません"},
      {compact(no_url), "更新情報の形式が正しくありません: url または signature がありません"},
      {compact(feed("0.4.0", platform, "http://updates.example/cindervale")),
       "更新情報の形式が正しくありません: パッケージのアドレスが https ではありません"},
  };
  for (const auto& c : cases) {
    // The running version 0.3.0 is below 0.4.0, so each failure comes from the feed's form, not
    // from the version.
    auto r = update::read_update_feed(c.body, "0.3.0", update::update_platform());
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error(), c.error) << c.body;
  }
}

// ---- Signatures ----

class Minisign : public ::testing::Test {
 protected:
  // Fields initialise in declaration order, so folder_ must come first: both keys and the package
  // file are created inside its root.
  TempFolder folder_;
  SigningKey key_{folder_.root(), "a"};
  SigningKey other_{folder_.root(), "b"};
  // The package is a little over 100,000 bytes with a distinct tail, so a later rewrite can change
  // only its last byte.
  fs::path file_ = folder_.write("package", std::string(100'000, 'p') + "end");

  // Follows the updater's path: parse the key, parse the signature, then verify the file. A parse
  // failure is returned unchanged, so every stage's failure surfaces as a Status.
  Status verify(const std::string& signature_text, const std::string& key_text) {
    auto key = update::parse_minisign_key(key_text);
    if (!key) return std::move(key).take_error();
    auto sig = update::parse_minisign_signature(signature_text);
    if (!sig) return std::move(sig).take_error();
    return update::verify_minisign_file(*key, *sig, file_);
  }
};

TEST_F(Minisign, AcceptsBothFormsUnderTheirOwnKey) {
  const std::string key = key_.public_text();
  for (bool legacy : {false, true}) {
    // minisign signs the raw file with the legacy Ed form and a BLAKE2b hash of it with the ED
    // form; the parsed prehashed flag must say which.
    SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
    const std::string sig = key_.sign(file_, legacy);
    auto parsed = update::parse_minisign_signature(sig);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->prehashed, !legacy);
    // The trusted comment is returned without its "trusted comment: " name.
    EXPECT_EQ(parsed->trusted_comment, "timestamp:1 file:cindervale version:0.4.0");
    // The key as its file, as Base64 of its file (the configuration's form) or its key line;
    // the signature as its file or as Base64 (the feed's form).
    const std::string key_line = key.substr(key.find('\n') + 1, 56);
    // All six pairings of three key forms and two signature forms must verify, so each form is
    // parsed independently of the other.
    for (const std::string& k : {key, to_base64(key), key_line})
      for (const std::string& s : {sig, to_base64(sig)}) EXPECT_TRUE(verify(s, k).ok());
  }
}

TEST_F(Minisign, RefusesEveryMismatch) {
  const std::string key = key_.public_text();
  const std::string sig = key_.sign(file_);
  // with_line replaces the line at a zero-based index by skipping that many newlines; index 2 in a
  // minisign signature is the trusted comment line.
  auto with_line = [](std::string text, int index, const std::string& line) {
    size_t begin = 0;
    for (int i = 0; i < index; ++i) begin = text.find('\n', begin) + 1;
    return text.replace(begin, text.find('\n', begin) - begin, line);
  };
  struct Case {
    const char* what;
    std::string signature;
    std::string key;
  };
  // Every mismatch gives the same single error text, so a caller cannot tell a wrong key from a
  // bad signature or an altered comment.
  const std::vector<Case> cases = {
      {"signed by another key", other_.sign(file_), key},
      {"checked with another key", sig, other_.public_text()},
      {"trusted comment changed",
       with_line(sig, 2, "trusted comment: timestamp:1 file:cindervale version:9.0.0"), key},
      {"trusted comment line missing its name",
       with_line(sig, 2, "timestamp:1 file:cindervale version:0.4.0"), key},
      {"not a signature", "untrusted comment: x\nnot base64\n", key},
      {"empty", "", key},
      {"not a key", sig, "untrusted comment: x\nAAAA\n"},
  };
  for (const auto& c : cases) {
    Status st = verify(c.signature, c.key);
    ASSERT_FALSE(st.ok()) << c.what;
    EXPECT_EQ(st.error(), "署名を確認できません") << c.what;
  }
  // The file changed after signing, in both forms.
  const std::string legacy = key_.sign(file_, true);
  // Only the last byte changes, so both forms must cover the file to its very end to catch it.
  folder_.write("package", std::string(100'000, 'p') + "enD");
  EXPECT_EQ(verify(sig, key).error(), "署名を確認できません");
  EXPECT_EQ(verify(legacy, key).error(), "署名を確認できません");
}

TEST(SignedVersion, IsTheOneVersionFieldOfTheTrustedComment) {
  // signed_version takes exactly one whitespace-separated field beginning with version:, tabs
  // counting as separators. A second such field, version: inside another field, or none at all
  // gives nothing; an empty value is returned as an empty string.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"version:9.0.0", "9.0.0"},
      {"timestamp:1 file:cindervale version:9.0.0", "9.0.0"},
      {"timestamp:1\tversion:v9.0.0-rc.1\tfile:cindervale", "v9.0.0-rc.1"},
      {"timestamp:1 file:cindervale", std::nullopt},
      {"", std::nullopt},
      {"version:9.0.0 version:9.0.0", std::nullopt},
      {"file:version:9.0.0", std::nullopt},
      {"aversion:9.0.0", std::nullopt},
      {"version:", ""},
  };
  for (const auto& [comment, version] : cases)
    EXPECT_EQ(update::signed_version(comment), version) << comment;
}

TEST(MinisignKey, TheConfiguredKeyIsOne) {
  // Checks that the public key in the build's own updater configuration parses.
  const json config = parse_json(build_context().updater_config);
  EXPECT_TRUE(update::parse_minisign_key(config["pubkey"].get<std::string>()).ok());
}

// ---- Installs ----

struct ProgressLog {
  // Records every progress callback in order; chunk_total sums only Chunk events, giving the bytes
  // delivered whatever Started and Finished carry.
  std::vector<update::DownloadProgress> events;
  uint64_t chunk_total() const {
    uint64_t n = 0;
    for (const auto& e : events)
      if (e.kind == update::DownloadProgress::Kind::Chunk) n += e.chunk_length;
    return n;
  }
};

class UpdaterInstall : public UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    // An ASSERT failing inside UpdateFixture::SetUp only leaves that function, so HasFatalFailure
    // stops this one too before it uses the fixture.
    if (HasFatalFailure()) return;
    auto client = net::HttpClient::create({});
    ASSERT_TRUE(client.ok());
    client_ = *client;
    // The settings are the feed URL, the public key text, the running version 0.3.0 and the
    // program path to replace.
    settings_ = {server_.feed_url(), key_.public_text(), "0.3.0", program_};
  }

  // Runs the updater's two stages in order: check_for_update fetches and reads the feed, then
  // install_update takes that offer. With no offer it fails with its own message. Progress goes to
  // the caller's log or to a local one, which outlives the lambda's reference because
  // install_update returns first.
  Status check_and_install(ProgressLog* log = nullptr) {
    auto offer = update::check_for_update(*client_, settings_);
    if (!offer) return std::move(offer).take_error();
    if (!*offer) return fail("no offer");
    ProgressLog own;
    ProgressLog& l = log ? *log : own;
    return update::install_update(
        *client_, settings_, **offer,
        [&l](const update::DownloadProgress& p) { l.events.push_back(p); });
  }

  std::shared_ptr<net::HttpClient> client_;
  update::UpdaterSettings settings_;
};

TEST_F(UpdaterInstall, ReplacesTheProgramWithTheSignedPackage) {
  ProgressLog log;
  Status st = check_and_install(&log);
  ASSERT_TRUE(st.ok()) << st.error();
  // Success means the program holds exactly the package bytes with mode 0755, and its folder holds
  // only that file, with no download left beside it.
  EXPECT_EQ(folder_.read(program_), package_);
  EXPECT_EQ(fs::status(program_).permissions(), fs::perms(0755));
  EXPECT_EQ(file_names(program_.parent_path()), std::vector<std::string>{"cindervale"});

  // Events must be one Started carrying the reply's length, only Chunks between, then one
  // Finished; the chunks must add up to the package size.
  ASSERT_GE(log.events.size(), 3u);
  EXPECT_EQ(log.events.front().kind, update::DownloadProgress::Kind::Started);
  EXPECT_EQ(log.events.front().content_length, package_.size());
  EXPECT_EQ(log.events.back().kind, update::DownloadProgress::Kind::Finished);
  EXPECT_EQ(log.chunk_total(), package_.size());
  for (size_t i = 1; i + 1 < log.events.size(); ++i)
    EXPECT_EQ(log.events[i].kind, update::DownloadProgress::Kind::Chunk);
}

TEST_F(UpdaterInstall, AcceptsTheLegacySignatureAndAChunkedReply) {
  // The feed now carries a legacy Ed signature and the package reply has no length, so the install
  // streams without a known size and Started has no content_length.
  server_.set_feed(server_.feed_for("0.4.0", key_.sign(signed_, true)));
  server_.rig.svc.faults().add({.path = "/desktop/cindervale", .no_length = true});
  ProgressLog log;
  Status st = check_and_install(&log);
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(folder_.read(program_), package_);
  EXPECT_FALSE(log.events.front().content_length.has_value());
}

TEST_F(UpdaterInstall, OffersNothingForAnEqualOrOlderVersion) {
  for (const char* v : {"0.3.0", "0.2.0"}) {
    // Even a validly signed package gives no offer when its version is not greater than 0.3.0.
    server_.set_feed(server_.feed_for(v, key_.sign(signed_)));
    auto offer = update::check_for_update(*client_, settings_);
    ASSERT_TRUE(offer.ok()) << offer.error();
    EXPECT_FALSE(offer->has_value()) << v;
  }
  expect_untouched();
}

// The feed comes compressed; decoded it may hold a megabyte, and a byte more is refused.
TEST_F(UpdaterInstall, AFeedHoldsAtMostAMegabyteDecoded) {
  constexpr size_t kBound = 1024 * 1024;
  const std::string feed = compact(server_.feed_for("0.4.0", key_.sign(signed_)));
  // The feed padded with spaces to exactly 1,048,576 bytes is accepted; at 1,048,577 the client's
  // too-large error comes back after the updater's fetch-error prefix.
  server_.set_feed_text(feed + std::string(kBound - feed.size(), ' '));
  auto offer = update::check_for_update(*client_, settings_);
  ASSERT_TRUE(offer.ok()) << offer.error();
  EXPECT_TRUE(offer->has_value());

  server_.set_feed_text(feed + std::string(kBound + 1 - feed.size(), ' '));
  offer = update::check_for_update(*client_, settings_);
  ASSERT_FALSE(offer.ok());
  EXPECT_EQ(offer.error(), std::string("更新情報を取得できません: ") + net::kReplyTooLarge);
  expect_untouched();
}

TEST_F(UpdaterInstall, RefusesABadPackageAndLeavesTheProgramAsItWas) {
  SigningKey other(folder_.root(), "other");
  std::string sig = key_.sign(signed_);
  std::string broken_comment = sig;
  // Changing timestamp:1 to timestamp:9 alters only the trusted comment, which the signature's
  // global part covers, so verification must fail.
  broken_comment.replace(broken_comment.find("timestamp:1"), 11, "timestamp:9");
  json no_platform = server_.feed_for("0.4.0", sig);
  // Moves the one platform entry under linux-riscv64, keeping its url and signature, so this
  // machine finds no entry of its own.
  no_platform["platforms"] = {{"linux-riscv64", no_platform["platforms"].begin().value()}};

  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a tampered package", [&] { server_.set_package(package_bytes('b')); },
       "署名を確認できません"},
      {"a signature by another key",
       [&] { server_.set_feed(server_.feed_for("0.4.0", other.sign(signed_))); },
       "署名を確認できません"},
      {"a broken trusted comment",
       [&] { server_.set_feed(server_.feed_for("0.4.0", broken_comment)); },
       "署名を確認できません"},
      {"a cut download",
       [&] { server_.rig.svc.faults().add({.path = "/desktop/cindervale", .cut_after = 70'000}); },
       ""},
      {"a feed without this platform", [&] { server_.set_feed(no_platform); },
       "更新情報の形式が正しくありません: この環境 (" + std::string(update::update_platform()) +
           ") 向けの更新がありません"},
      {"a missing package",
       [&] {
         server_.rig.svc.faults().add({.path = "/desktop/cindervale", .status = 404, .body = "{}"});
       },
       "更新をダウンロードできません: HTTP 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Package, feed and faults are reset first, so one case's arrangement cannot carry into the
    // next.
    server_.set_package(package_);
    server_.set_feed(server_.feed_for("0.4.0", sig));
    server_.rig.svc.faults().clear();
    c.arrange();
    Status st = check_and_install();
    ASSERT_FALSE(st.ok());
    // rfind from position 0 can only match at the start, so this checks that the error begins with
    // the prefix.
    if (c.error.empty())
      EXPECT_EQ(st.error().rfind("更新をダウンロードできません: ", 0), 0u) << st.error();
    else
      EXPECT_EQ(st.error(), c.error);
    expect_untouched();
  }
}

// A package with its genuine signature is installed only as the version its signature names:
// an older release replayed under a newer version is refused before it is downloaded.
TEST_F(UpdaterInstall, InstallsOnlyThePackageSignedForTheOfferedVersion) {
  struct Case {
    const char* what;
    std::string offered;
    std::string comment;
    std::string named;  // "" when it installs; else the version the error names
  };
  // The signed version must match the offered one apart from a leading v, build metadata included:
  // 0.4.0+a against 0.4.0+b is refused although they compare equal. A missing or doubled field is
  // named with a fixed word instead of a version.
  const std::vector<Case> cases = {
      {"an older release replayed", "9.0.0", "timestamp:1 file:cindervale version:0.4.0", "0.4.0"},
      {"no version signed", "0.4.0", "timestamp:1 file:cindervale", "なし"},
      {"two versions signed", "0.4.0", "version:0.4.0 version:0.4.0", "なし"},
      {"a pre-release of the offer", "0.4.0", "version:0.4.0-rc.1", "0.4.0-rc.1"},
      {"other build metadata", "0.4.0+a", "version:0.4.0+b", "0.4.0+b"},
      {"the offered version", "9.0.0", "timestamp:1 file:cindervale version:9.0.0", ""},
      {"the offered version with a leading v", "v0.4.0", "version:0.4.0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The program is rewritten each round because a passing case replaces it with the package.
    fs::remove(program_);
    folder_.write("bin/cindervale", "the running program");
    server_.rig.svc.log().clear();
    server_.set_feed(server_.feed_for(c.offered, key_.sign_with_comment(signed_, c.comment)));
    Status st = check_and_install();
    if (c.named.empty()) {
      EXPECT_TRUE(st.ok()) << st.error();
      EXPECT_EQ(folder_.read(program_), package_);
      continue;
    }
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "署名されたバージョン (" + c.named + ") が更新のバージョン (" +
                              c.offered + ") と一致しません");
    // The mismatch is found from the feed's signature alone, so the package URL is never
    // requested.
    EXPECT_TRUE(server_.rig.svc.log().requests_to("/desktop/cindervale").empty());
    expect_untouched();
  }
}

struct LimitCase {
  const char* what;
  bool chunked;
  uint64_t short_by;  // the limit: the package's size less this
  bool installs;
};

TEST_F(UpdaterInstall, APackageAboveTheLimitStopsAndLeavesTheProgramAsItWas) {
  const LimitCase cases[] = {
      {"a length above the limit", false, 1, false},
      {"a chunked body passing the limit", true, 1, false},
      {"a length at the limit", false, 0, true},
      {"a chunked body at the limit", true, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(program_);
    folder_.write("bin/cindervale", "the running program");
    server_.rig.svc.faults().clear();
    if (c.chunked) server_.rig.svc.faults().add({.path = "/desktop/cindervale", .no_length = true});
    // The limit is the package size less short_by: a limit equal to the size installs, one byte
    // less refuses.
    settings_.package_limit = package_.size() - c.short_by;
    ProgressLog log;
    Status st = check_and_install(&log);
    if (c.installs) {
      EXPECT_TRUE(st.ok()) << st.error();
      EXPECT_EQ(folder_.read(program_), package_);
      continue;
    }
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "更新をダウンロードできません: パッケージが大きすぎます");
    // Chunks reported before the stop stay within the limit, so a chunked body is stopped at the
    // limit rather than read to its end.
    EXPECT_LE(log.chunk_total(), settings_.package_limit);
    // A length that tells the size at once: nothing is written, not even an empty file.
    if (!c.chunked) {
      // A declared length over the limit is refused before any progress event, Started included.
      EXPECT_TRUE(log.events.empty());
    }
    expect_untouched();
  }
  // The default limit is 512 MiB, 536,870,912 bytes.
  EXPECT_EQ(update::UpdaterSettings{}.package_limit, uint64_t{512} * 1024 * 1024);
}

}  // namespace
}  // namespace cv::test
