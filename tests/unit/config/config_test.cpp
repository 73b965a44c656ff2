// The compiled configuration: permissions, the opener's scope, the embedded page files against the
// page build's output, the updater's configuration and key, the window record and the icon.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/context.hpp"
#include "util/json.hpp"

namespace cv {
namespace {

// The context is built once on first use and shared by every test in this file.
const AppContext& context() {
  static const AppContext c = build_context();
  return c;
}

// A file that cannot be opened fails the test and yields an empty text.
std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The buffer holds the padded output plus the NUL that EVP_EncodeBlock writes, and the resize
// drops that NUL. For 32 bytes: 4*((32+2)/3)+1 = 45, and n is 44.
std::string base64_encode(const std::string& data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  out.resize(n);
  return out;
}

// Strict Base64 (standard alphabet, padded), or nothing.
std::optional<std::string> base64_decode(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // The length and alphabet checks refuse anything else, whitespace included, before OpenSSL is
  // called.
  if (text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") !=
      std::string::npos)
    return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes in its result, so the trailing '=' characters are
  // subtracted. For 44 characters ending in one '=', n is 33 and the output is cut to 32.
  size_t pad = text.size() - text.find_last_not_of('=') - 1;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// This gives the raw digest bytes, not hex, so they can go straight into base64_encode.
std::string sha256(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), size);
}

// --- permissions -----------------------------------------------------------------------------

TEST(ConfigPermissions, ListHas114DistinctEntriesInTheirPlugins) {
  const auto& list = context().permissions;
  EXPECT_EQ(list.size(), 114u);
  // Comparing the size after putting the entries in a set shows there are no duplicate entries.
  EXPECT_EQ(std::set<std::string>(list.begin(), list.end()).size(), list.size());

  std::map<std::string, int> per_plugin;
  for (const auto& entry : list) {
    // Each entry must read "plugin:<name>|<command>" with exactly one bar and a command of
    // lowercase letters and underscores only.
    ASSERT_EQ(entry.rfind("plugin:", 0), 0u) << entry;
    size_t bar = entry.find('|');
    ASSERT_NE(bar, std::string::npos) << entry;
    ASSERT_EQ(entry.find('|', bar + 1), std::string::npos) << entry;
    std::string command = entry.substr(bar + 1);
    ASSERT_FALSE(command.empty()) << entry;
    EXPECT_EQ(command.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos) << entry;
    // The plugin name starts after the seven characters of "plugin:". For "plugin:window|close",
    // bar is 13 and the name is "window".
    ++per_plugin[entry.substr(7, bar - 7)];
  }
  // The per-plugin counts add up to the 114 checked above.
  const std::map<std::string, int> expected = {
      {"app", 8},   {"autostart", 3}, {"dialog", 3},  {"event", 4},   {"image", 5},
      {"menu", 22}, {"opener", 3},    {"path", 8},    {"process", 2}, {"resources", 1},
      {"tray", 12}, {"updater", 4},   {"webview", 4}, {"window", 35},
  };
  EXPECT_EQ(per_plugin, expected);
}

struct PermissionCase {
  const char* command;
  bool allowed;
};

class ConfigPermissionCheck : public testing::TestWithParam<PermissionCase> {};

// is_permitted is checked both ways. Near-misses in spacing, case, a missing command or a star
// must all be refused.
TEST_P(ConfigPermissionCheck, MatchesTheListExactly) {
  EXPECT_EQ(is_permitted(context(), GetParam().command), GetParam().allowed) << GetParam().command;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ConfigPermissionCheck,
    testing::Values(
        // What the title bar, the dialogs, the updater and the version text call.
        PermissionCase{"plugin:window|minimize", true},
        PermissionCase{"plugin:window|toggle_maximize", true},
        PermissionCase{"plugin:window|close", true},
        PermissionCase{"plugin:window|start_dragging", true},
        PermissionCase{"plugin:window|is_maximized", true},
        PermissionCase{"plugin:dialog|open", true}, PermissionCase{"plugin:dialog|save", true},
        PermissionCase{"plugin:updater|check", true},
        PermissionCase{"plugin:updater|download_and_install", true},
        PermissionCase{"plugin:process|restart", true},
        PermissionCase{"plugin:autostart|is_enabled", true},
        PermissionCase{"plugin:opener|open_path", true}, PermissionCase{"plugin:app|version", true},
        PermissionCase{"plugin:app|shell_version", true},
        PermissionCase{"plugin:resources|close", true},
        // Moving, resizing, re-titling or creating windows is not granted.
        PermissionCase{"plugin:window|set_size", false},
        PermissionCase{"plugin:window|set_position", false},
        PermissionCase{"plugin:window|create", false},
        PermissionCase{"plugin:window|set_title", false},
        PermissionCase{"plugin:window|set_min_size", false},
        PermissionCase{"plugin:window|maximize", false},
        PermissionCase{"plugin:window|set_fullscreen", false},
        PermissionCase{"plugin:webview|create_webview", false},
        PermissionCase{"plugin:fs|read_file", false}, PermissionCase{"plugin:shell|execute", false},
        // Only the exact text counts.
        PermissionCase{"plugin:window|minimize ", false},
        PermissionCase{" plugin:window|minimize", false},
        PermissionCase{"Plugin:window|minimize", false},
        PermissionCase{"plugin:Window|minimize", false}, PermissionCase{"plugin:window|", false},
        PermissionCase{"plugin:window", false}, PermissionCase{"window|minimize", false},
        PermissionCase{"minimize", false}, PermissionCase{"plugin:window|*", false},
        PermissionCase{"", false},
        // The program's own commands are not shell commands.
        PermissionCase{"list", false}, PermissionCase{"settings_get", false}));

// --- opener scope --------------------------------------------------------------------------------

TEST(ConfigOpener, ScopeIsTheFourUrlPatternsInOrder) {
  // A vector is compared, so the order of the patterns counts as well as their contents.
  EXPECT_EQ(context().opener_scope,
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

struct OpenerCase {
  const char* url;
  bool allowed;
};

class ConfigOpenerUrl : public testing::TestWithParam<OpenerCase> {};

TEST_P(ConfigOpenerUrl, FollowsTheScope) {
  // Each URL is matched against the real scope. Only the schemes listed there pass, and a leading
  // space is enough to refuse one.
  EXPECT_EQ(opener_allows(context(), GetParam().url), GetParam().allowed) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(Urls, ConfigOpenerUrl,
                         testing::Values(OpenerCase{"https://cindervale.jp/help?q=1#top", true},
                                         OpenerCase{"http://127.0.0.1:8080/", true},
                                         OpenerCase{"mailto:support@example.jp", true},
                                         OpenerCase{"tel:+81-3-0000-0000", true},
                                         OpenerCase{"file:///home/user/Downloads", false},
                                         OpenerCase{"file:C:/Users/a/Downloads", false},
                                         OpenerCase{"javascript:alert(1)", false},
                                         OpenerCase{"ftp://example.jp/", false},
                                         OpenerCase{"httpx://example.jp/", false},
                                         OpenerCase{" https://example.jp/", false},
                                         OpenerCase{"/home/user", false}, OpenerCase{"", false}));

struct GlobCase {
  const char* pattern;
  const char* text;
  bool matches;
};

class ConfigOpenerGlob : public testing::TestWithParam<GlobCase> {};

// The same matcher with other patterns: "*" spans any text, the empty one and "/" included.
TEST_P(ConfigOpenerGlob, StarMatchesAnyText) {
  AppContext c;
  c.opener_scope = {GetParam().pattern};
  EXPECT_EQ(opener_allows(c, GetParam().text), GetParam().matches)
      << GetParam().pattern << " ~ " << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, ConfigOpenerGlob,
    testing::Values(GlobCase{"https://*", "https://", true}, GlobCase{"*", "", true},
                    GlobCase{"*", "anything/at all", true}, GlobCase{"", "", true},
                    GlobCase{"", "x", false}, GlobCase{"a*b*c", "aXbYbZc", true},
                    GlobCase{"a*b*c", "aXbYcZ", false},
                    GlobCase{"*.jp/*", "https://x.jp/a/b", true},
                    GlobCase{"*.jp/*", "https://x.jpn/a", false}, GlobCase{"a**b", "ab", true},
                    GlobCase{"https://*.example.jp/*", "https://evil.jp/.example.jp", false},
                    GlobCase{"tel:*", "TEL:1", false}, GlobCase{"abc", "abcd", false}));

// A default AppContext has no patterns, and with no patterns nothing matches.
TEST(ConfigOpener, EmptyScopeAllowsNothing) {
  AppContext c;
  EXPECT_FALSE(opener_allows(c, "https://example.jp/"));
}

// --- asset scope ---------------------------------------------------------------------------------

TEST(ConfigAssetScope, IsTheFourFolderTreesInOrder) {
  // As with the opener scope, the order of the folder patterns is part of the check.
  EXPECT_EQ(context().asset_scope, (std::vector<std::string>{"$APPCACHE/**", "$APPLOCALDATA/**",
                                                             "$TEMP/**", "$DOWNLOAD/**"}));
}

// --- embedded page files -------------------------------------------------------------------------

struct PageFileCase {
  const char* path;
  const char* dist_file;
  const char* mime_prefix;
};

// The table order is expected to follow this list exactly.
const PageFileCase kPageFiles[] = {
    {"/assets/index-E62E9TBz.js", "/assets/index-E62E9TBz.js", "text/javascript"},
    {"/index.html", "/index.html", "text/html"},
    {"/assets/index-C-E8-Mnr.css", "/assets/index-C-E8-Mnr.css", "text/css"},
};

TEST(ConfigPageAssets, TableHoldsTheThreeFilesInOrder) {
  const auto& files = context().assets.files;
  ASSERT_EQ(files.size(), std::size(kPageFiles));
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].path, kPageFiles[i].path);
    // rfind(prefix, 0) == 0 tests only the start of the MIME type, so a parameter may follow it.
    EXPECT_EQ(files[i].mime.rfind(kPageFiles[i].mime_prefix, 0), 0u) << files[i].mime;
    EXPECT_NE(context().assets.find(kPageFiles[i].path), nullptr);
  }
}

// asset->size is the size once decompressed. The served bytes must equal the build output file
// byte for byte.
TEST(ConfigPageAssets, EachFileDecompressesToThePageBuildOutput) {
  for (const auto& f : kPageFiles) {
    SCOPED_TRACE(f.path);
    std::string built = read_file(std::string(CV_DIST_DIR) + f.dist_file);
    ASSERT_FALSE(built.empty());
    const PageAsset* asset = context().assets.find(f.path);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->size, built.size());
    EXPECT_FALSE(asset->compressed.empty());
    auto served = read_asset(context(), f.path);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(*served, built);
  }
}

// The text is a quote, "sha256-", 44 Base64 characters for the 32-byte digest, and a quote: 53
// characters in all.
TEST(ConfigPageAssets, ScriptDigestIsTheSha256OfTheScript) {
  std::string script = read_file(std::string(CV_DIST_DIR) + "/assets/index-E62E9TBz.js");
  EXPECT_EQ(context().assets.script_hash, "'sha256-" + base64_encode(sha256(script)) + "'");
  EXPECT_EQ(context().assets.script_hash.size(), 1 + 7 + 44 + 1u);
}

TEST(ConfigPageAssets, DocumentRefersToTheEmbeddedScriptAndStyleSheet) {
  auto html = read_asset(context(), "/index.html");
  ASSERT_TRUE(html.has_value());
  EXPECT_NE(html->find("<title>CINDERVALE</title>"), std::string::npos);
  EXPECT_NE(html->find("src=\"/assets/index-E62E9TBz.js\""), std::string::npos);
  EXPECT_NE(html->find("href=\"/assets/index-C-E8-Mnr.css\""), std::string::npos);
}

// Lookup is by the exact path, so a query, another case, a missing leading slash or ".." all miss.
TEST(ConfigPageAssets, UnknownPathsAreNotServed) {
  for (const char* path : {"", "/", "index.html", "/index.html?x=1", "/INDEX.HTML", "/assets/",
                           "/assets/index.js", "/../index.html", "/etc/passwd"})
    EXPECT_FALSE(read_asset(context(), path).has_value()) << path;
}

// Every third byte is XORed with 0x5a, and a second copy is cut to half its length. Both live for
// the whole test, because the spans in the cases point into them.
TEST(ConfigPageAssets, DamagedDataIsRefusedNotServed) {
  const PageAsset* script = context().assets.find("/assets/index-E62E9TBz.js");
  ASSERT_NE(script, nullptr);
  std::vector<uint8_t> damaged(script->compressed.begin(), script->compressed.end());
  for (size_t i = 0; i < damaged.size(); i += 3) damaged[i] ^= 0x5a;
  std::vector<uint8_t> cut(
      script->compressed.begin(),
      script->compressed.begin() + static_cast<std::ptrdiff_t>(script->compressed.size() / 2));

  struct Case {
    const char* name;
    std::span<const uint8_t> bytes;
    size_t size;
  };
  const Case cases[] = {
      {"flipped bytes", damaged, script->size},
      {"cut short", cut, script->size},
      {"announced size too small", script->compressed, script->size - 1},
      {"announced size too large", script->compressed, script->size + 1},
  };
  // A fresh context holds only the damaged entry, so the real table is untouched. Each case must
  // give no value at all rather than part of the file.
  for (const auto& c : cases) {
    AppContext ctx;
    ctx.assets.files.push_back(PageAsset{"/x.js", "text/javascript", c.bytes, c.size});
    EXPECT_FALSE(read_asset(ctx, "/x.js").has_value()) << c.name;
  }
}

// --- updater -------------------------------------------------------------------------------------

TEST(ConfigUpdater, ConfigurationNamesTheFeedTheKeyAndThePassiveInstaller) {
  const std::string& text = context().updater_config;
  json config = parse_json(text);
  ASSERT_TRUE(config.is_object()) << text;
  EXPECT_EQ(config.size(), 3u);
  EXPECT_EQ(config["endpoints"], json::array({"https://cindervale.jp/desktop/latest.json"}));
  EXPECT_EQ(config["windows"], (json{{"installMode", "passive"}}));
  ASSERT_TRUE(config["pubkey"].is_string());
  // Comparing the exact text fixes the key order (endpoints, pubkey, windows) and the absence of
  // spaces.
  EXPECT_EQ(text, "{\"endpoints\":[\"https://cindervale.jp/desktop/latest.json\"],\"pubkey\":\"" +
                      config["pubkey"].get<std::string>() +
                      "\",\"windows\":{\"installMode\":\"passive\"}}");
}

// The 152 Base64 characters decode to 114 bytes, which are the committed key file itself.
TEST(ConfigUpdater, PubkeyIsTheCommittedMinisignPublicKey) {
  std::string pubkey = parse_json(context().updater_config)["pubkey"].get<std::string>();
  EXPECT_EQ(pubkey.size(), 152u);
  EXPECT_EQ(pubkey, base64_encode(read_file(std::string(CV_SOURCE_DIR) + "/config/updater.pub")));

  auto file = base64_decode(pubkey);
  ASSERT_TRUE(file.has_value());
  ASSERT_FALSE(file->empty());
  ASSERT_EQ(file->back(), '\n');
  size_t first_end = file->find('\n');
  ASSERT_EQ(std::count(file->begin(), file->end(), '\n'), 2);
  std::string comment = file->substr(0, first_end);
  // The file is a comment line, a key line and a final newline. Cutting size - first_end - 2
  // characters leaves the key line without its newline.
  std::string key_line = file->substr(first_end + 1, file->size() - first_end - 2);

  const std::string prefix = "untrusted comment: minisign public key ";
  ASSERT_EQ(comment.rfind(prefix, 0), 0u) << comment;
  ASSERT_EQ(key_line.size(), 56u);
  auto key = base64_decode(key_line);
  ASSERT_TRUE(key.has_value());
  ASSERT_EQ(key->size(), 42u);  // "Ed", an 8-byte key id, a 32-byte Ed25519 key
  EXPECT_EQ(key->substr(0, 2), "Ed");

  // The comment names the key id (little-endian in the key) in hexadecimal.
  uint64_t id = 0;
  // Bytes 9 down to 2 are shifted in, so byte 9 ends up most significant; this reads the
  // little-endian id.
  for (int i = 9; i >= 2; --i) id = (id << 8) | static_cast<uint8_t>((*key)[i]);
  EXPECT_EQ(std::stoull(comment.substr(prefix.size()), nullptr, 16), id);
}

// --- identity, window, package, icon -------------------------------------------------------------

TEST(ConfigIdentity, ProductVersionIdentifierAndPackage) {
  const AppContext& c = context();
  EXPECT_EQ(c.product_name, "CINDERVALE");
  EXPECT_EQ(c.version, "0.3.0");
  EXPECT_EQ(c.identifier, "jp.qelt.tolvane.desktop");
  EXPECT_EQ(c.dashboard_url, "https://cindervale.jp");
  EXPECT_EQ(c.package.name, "CINDERVALE");
  EXPECT_EQ(c.package.version, "0.3.0");
  EXPECT_EQ(c.package.package_name, "cindervale-desktop");
}

// There is one window with no system frame and with zoom hotkeys off, at these exact sizes.
TEST(ConfigWindow, OneFramelessMainWindow) {
  const WindowConfig& w = context().window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "CINDERVALE");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 1180);
  EXPECT_EQ(w.height, 760);
  EXPECT_EQ(w.min_width, 880);
  EXPECT_EQ(w.min_height, 560);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.resizable);
  EXPECT_TRUE(w.drag_drop_enabled);
  EXPECT_FALSE(w.zoom_hotkeys_enabled);
  // The start page is served from the embedded files.
  EXPECT_TRUE(read_asset(context(), "/" + w.url).has_value());
}

TEST(ConfigIcon, DefaultIconIs32x32RgbaFromTheIconsFolder) {
  const AppContext& c = context();
  EXPECT_EQ(c.icon_width, 32);
  EXPECT_EQ(c.icon_height, 32);
  // 32 × 32 pixels at four bytes each is 4096 bytes.
  ASSERT_EQ(c.icon_rgba.size(), 4096u);
  std::string committed = read_file(std::string(CV_SOURCE_DIR) + "/icons/icon-32x32.rgba");
  EXPECT_EQ(std::string(c.icon_rgba.begin(), c.icon_rgba.end()), committed);
  // Transparent corners around an opaque middle: real pixels, not an empty image.
  auto alpha = [&](int x, int y) { return c.icon_rgba[(y * 32 + x) * 4 + 3]; };
  // The alpha byte is the fourth of each pixel. For (16,16) it sits at index (16*32+16)*4+3 =
  // 2115.
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(16, 16), 255);
}

}  // namespace
}  // namespace cv
