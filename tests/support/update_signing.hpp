// Update packages for the updater tests: key pairs and signatures made with minisign, a feed
// with its package served by the test service over loopback HTTPS, and the install that the
// updater's tests in this process and through the development host start from.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "os/whole_file.hpp"
#include "support/child_process.hpp"
#include "support/service_rig.hpp"
#include "support/temp_folder.hpp"
#include "util/json.hpp"

namespace cv::test {

// The version the fixtures' feed offers and their packages are signed for.
inline const std::string kSignedVersion = "0.4.0";

// One minisign key pair without a password, in `folder`.
struct SigningKey {
  std::filesystem::path public_file, secret_file;

  SigningKey(const std::filesystem::path& folder, const std::string& name)
      : public_file(folder / (name + ".pub")), secret_file(folder / (name + ".key")) {
    auto made = run_tool(
        {"minisign", "-G", "-W", "-f", "-p", public_file.string(), "-s", secret_file.string()});
    EXPECT_EQ(made.exit_code, 0) << made.output;
  }

  // The signature file's text for `file`, signed as a release of `version` (its trusted
  // comment names it, as the release step writes it); legacy: the old "Ed" form over the file
  // itself.
  std::string sign(const std::filesystem::path& file, bool legacy = false,
                   const std::string& version = kSignedVersion) const {
    return sign_with_comment(file, "timestamp:1 file:cindervale version:" + version, legacy);
  }
  std::string sign_with_comment(const std::filesystem::path& file,
                                const std::string& trusted_comment, bool legacy = false) const {
    const std::string sig = file.string() + ".minisig";
    std::vector<std::string> args = {"minisign", "-S",           "-s", secret_file.string(),
                                     "-m",       file.string(),  "-x", sig,
                                     "-t",       trusted_comment};
    if (legacy) args.insert(args.begin() + 2, "-l");
    auto signing = run_tool(args);
    EXPECT_EQ(signing.exit_code, 0) << signing.output;
    std::string text;
    if (auto t = os::read_regular_file(sig)) text = *t;
    std::filesystem::remove(sig);
    return text;
  }

  std::string public_text() const { return os::read_regular_file(public_file).value_or(""); }
};

std::string to_base64(const std::string& bytes);

// The test service over HTTPS with two paths of its own: the feed (/desktop/latest.json) and
// the package (/desktop/cindervale), both changeable while it runs.
class UpdateServer {
 public:
  UpdateServer();
  std::string feed_url() const { return rig.svc.base_url() + "/desktop/latest.json"; }
  std::string package_url() const { return rig.svc.base_url() + "/desktop/cindervale"; }
  void set_feed(const json& feed) { set_feed_text(compact(feed)); }
  void set_feed_text(std::string text);
  void set_package(std::string bytes);
  // A feed offering `version` for this machine with the package's signature file.
  json feed_for(const std::string& version, const std::string& signature_file) const;

  ServiceRig rig;

 private:
  std::mutex mu_;
  std::string feed_ = "{}";
  std::shared_ptr<const std::string> package_ = std::make_shared<const std::string>();
};

// 600,000 bytes of a package; `seed` varies them.
std::string package_bytes(char seed);

// A program file to replace (bin/cindervale, 0755, in a temporary folder), a package signed by
// the key "release", and the feed offering it as 0.4.0 for this machine.
class UpdateFixture : public ::testing::Test {
 protected:
  void SetUp() override;

  // The program file as it was, and nothing else in its folder.
  void expect_untouched();

  TempFolder folder_;
  SigningKey key_{folder_.root(), "release"};
  UpdateServer server_;
  std::filesystem::path program_, signed_;
  std::string package_;
};

}  // namespace cv::test
