// Credential protection under the per-user key in the local data folder.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "os/secret_protect.hpp"
#include "support/temp_folder.hpp"

namespace cv {
namespace {

namespace fs = std::filesystem;
// The key is kept below the local data folder in a folder named by this id, as the check at 624
// shows.
constexpr const char* kId = "jp.qelt.tolvane.desktop";

// Strips the marker and decodes the rest with the standard Base64 alphabet. The test fails if
// decoding stops before the end of the text. The buffer starts as large as the text and is cut to
// the decoded length.
std::vector<unsigned char> base64_payload(const std::string& text) {
  std::string_view b64 = std::string_view(text).substr(os::kProtectedMarker.size());
  std::vector<unsigned char> bin(b64.size());
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bin.data(), bin.size(), b64.data(), b64.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != b64.data() + b64.size())
    ADD_FAILURE() << "not standard Base64: " << b64;
  bin.resize(len);
  return bin;
}

TEST(SecretProtect, RoundTripsAndNeverShowsTheClearText) {
  test::TempHome home;
  for (std::string clear :
       {std::string("a"), std::string("session-cookie.value_123"), std::string("日本語のトークン"),
        std::string(1000, 'x'), std::string("a\0b", 3)}) {
    auto sealed = os::protect_secret(kId, clear);
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    EXPECT_TRUE(os::has_protected_marker(*sealed));
    // Only texts of 8 bytes or more are searched for, so the one-byte case is not checked against
    // the sealed text.
    if (clear.size() >= 8) {
      EXPECT_EQ(sealed->find(clear.substr(0, 8)), std::string::npos);
    }
    // nonce (24) + tag (16) + the text's bytes
    EXPECT_EQ(base64_payload(*sealed).size(), 24 + 16 + clear.size());
    // For "a", the payload is 24 + 16 + 1 = 41 bytes.
    EXPECT_EQ(os::unprotect_secret(kId, *sealed), clear);
  }
  auto one = os::protect_secret(kId, "same");
  auto two = os::protect_secret(kId, "same");
  // Sealing the same text twice must give different results.
  EXPECT_NE(*one, *two) << "a fresh nonce each time";
}

TEST(SecretProtect, KeyLivesInAPrivateFileInTheLocalDataFolder) {
  test::TempHome home;
  EXPECT_EQ(os::secret_key_path(kId).value(), home.data() / kId / "credentials.key");
  ASSERT_TRUE(os::protect_secret(kId, "t").ok());
  fs::path key = home.data() / kId / "credentials.key";
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The key is 32 raw bytes with mode 0600.
  EXPECT_EQ(st.st_size, 32);
  // The config folder must not even be created.
  EXPECT_FALSE(fs::exists(home.config())) << "nothing of the key in the roaming folder";
  // only the key remains in its folder: no temporary file left behind
  EXPECT_EQ(test::file_names(key.parent_path()), std::vector<std::string>{"credentials.key"});
}

TEST(SecretProtect, AnotherUsersKeyCannotUnprotect) {
  std::string sealed;
  {
    test::TempHome first;
    // The first home is gone once this block ends, so the key used here is not there when the
    // second home reads.
    sealed = os::protect_secret(kId, "token").value();
  }
  test::TempHome second;
  // Under the second home's environment, the first home's key is not found, so the sealed text
  // does not open.
  EXPECT_EQ(os::unprotect_secret(kId, sealed), std::nullopt);
  EXPECT_FALSE(fs::exists(second.data() / kId / "credentials.key"))
      << "reading never creates a key";
}

struct DamagedCase {
  const char* name;
  std::string (*damage)(std::string sealed);
};

class SecretProtectDamaged : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(SecretProtectDamaged, CannotBeUnprotected) {
  test::TempHome home;
  std::string sealed = os::protect_secret(kId, "a credential").value();
  EXPECT_EQ(os::unprotect_secret(kId, GetParam().damage(sealed)), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SecretProtectDamaged,
    ::testing::Values(
        DamagedCase{"FlippedByte",
                    [](std::string s) {
                      // The fifth character from the end lies in the Base64 body, past any
                      // padding, and is always changed, so the payload no longer authenticates.
                      char& c = s[s.size() - 5];
                      c = c == 'A' ? 'B' : 'A';
                      return s;
                    }},
        DamagedCase{"Truncated", [](std::string s) { return s.substr(0, s.size() - 4); }},
        DamagedCase{"MarkerOnly", [](std::string) { return std::string(os::kProtectedMarker); }},
        DamagedCase{"ShortPayload",
                    [](std::string) { return std::string(os::kProtectedMarker) + "AAAA"; }},
        DamagedCase{"NotBase64", [](std::string s) { return s + "!"; }},
        DamagedCase{"UrlSafeAlphabet",
                    [](std::string) {
                      // "-" and "_" are not in the standard alphabet. The 60 "A"s make 64
                      // characters, or 48 bytes, more than a nonce and tag, so the alphabet alone
                      // causes the refusal.
                      return std::string(os::kProtectedMarker) + "-_-_" + std::string(60, 'A');
                    }},
        DamagedCase{"NoMarker",
                    [](std::string s) { return s.substr(os::kProtectedMarker.size()); }},
        DamagedCase{
            "OtherMarker",
            [](std::string s) { return "secretbox;v2:" + s.substr(os::kProtectedMarker.size()); }}),
    [](const auto& info) { return info.param.name; });

TEST(SecretProtect, MissingKeyAtReadTimeCreatesNothing) {
  test::TempHome home;
  std::string sealed = os::protect_secret(kId, "x").value();
  fs::remove(home.data() / kId / "credentials.key");
  // Removing the key after sealing must make opening fail, not silently create a new key.
  EXPECT_EQ(os::unprotect_secret(kId, sealed), std::nullopt);
  EXPECT_FALSE(fs::exists(home.data() / kId / "credentials.key"));
}

TEST(SecretProtect, DamagedKeyFileIsNeitherUsedNorReplaced) {
  test::TempHome home;
  fs::path key = home.write(home.data() / kId / "credentials.key", "short");
  auto sealed = os::protect_secret(kId, "x");
  ASSERT_FALSE(sealed.ok());
  // A key file of the wrong size makes sealing fail, and the file is left as it was.
  EXPECT_EQ(sealed.error(), "資格情報の鍵ファイルが壊れています");
  EXPECT_EQ(home.read(key), "short");
}

TEST(SecretProtect, NoLocalDataFolderIsAnError) {
  test::TempHome home;
  home.set_env("HOME", std::nullopt);
  home.set_env("XDG_DATA_HOME", std::nullopt);
  auto sealed = os::protect_secret(kId, "x");
  ASSERT_FALSE(sealed.ok());
  // With neither HOME nor XDG_DATA_HOME set, the error from the folder lookup is passed on
  // unchanged.
  EXPECT_EQ(sealed.error(), "環境変数 HOME が設定されていません");
}

// In each of 20 fresh homes, 8 threads seal at once with no key yet. Each must succeed, and each
// sealed value must open afterwards, which only holds if all of them used the one key that stayed
// on disk.
TEST(SecretProtect, RacingFirstUsersAllEndUpWithOneKey) {
  for (int round = 0; round < 20; ++round) {
    test::TempHome home;
    constexpr int kThreads = 8;
    std::vector<std::string> sealed(kThreads);
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        auto r = os::protect_secret(kId, "value " + std::to_string(i));
        if (r)
          sealed[i] = *r;
        else
          errors[i] = r.error();
      });
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
      ASSERT_EQ(errors[i], "") << "round " << round;
      EXPECT_EQ(os::unprotect_secret(kId, sealed[i]), "value " + std::to_string(i))
          << "round " << round;
    }
  }
}

}  // namespace
}  // namespace cv
