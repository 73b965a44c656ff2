/*
 * Serves an update feed and a package from the test service over HTTPS, and prepares the fixture's
 * program file, signed package and feed. Both routes read feed_ and package_ under mu_, so tests
 * can change them with set_feed_text and set_package while the server runs.
 */
#include "support/update_signing.hpp"

#include <sodium.h>

#include "update/updater.hpp"

namespace cv::test {

std::string to_base64(const std::string& bytes) {
  // sodium_base64_encoded_len counts a terminating NUL; for example, 3 bytes need 4 characters
  // plus that NUL.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

UpdateServer::UpdateServer() {
  // No account is made (empty email); only the HTTPS service and its trusted CA are needed.
  EXPECT_TRUE(rig.start({.https = true, .email = ""}).ok());
  rig.svc.router().add(testsvc::Route{
      .method = "GET", .path = "/desktop/latest.json", .handler = [this](testsvc::Call&) {
        std::lock_guard lock(mu_);
        return testsvc::Reply{.body = feed_};
      }});
  rig.svc.router().add(testsvc::Route{
      .method = "GET", .path = "/desktop/cindervale", .handler = [this](testsvc::Call&) {
        std::lock_guard lock(mu_);
        // Copies only the shared pointer under the lock, so a later set_package swaps package_
        // without touching bytes a reply already holds.
        return testsvc::Reply{.content_type = "application/octet-stream", .shared_body = package_};
      }});
}

void UpdateServer::set_feed_text(std::string text) {
  std::lock_guard lock(mu_);
  feed_ = std::move(text);
}

void UpdateServer::set_package(std::string bytes) {
  std::lock_guard lock(mu_);
  package_ = std::make_shared<const std::string>(std::move(bytes));
}

// The only platform key is the updater's update_platform(), so the feed matches this machine; the
// signature file's text is sent in base64.
json UpdateServer::feed_for(const std::string& version, const std::string& signature_file) const {
  return json{{"version", version},
              {"notes", "不具合を直しました"},
              {"pub_date", "2026-12-01T09:00:00Z"},
              {"platforms",
               {{std::string(update::update_platform()),
                 {{"url", package_url()}, {"signature", to_base64(signature_file)}}}}}};
}

std::string package_bytes(char seed) {
  std::string bytes(600'000, '\0');
  // Byte i is seed + 7i + i/251, truncated to char; for example, i = 300 gives seed + 2100 + 1.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(seed + i * 7 + i / 251);
  return bytes;
}

void UpdateFixture::SetUp() {
  ASSERT_TRUE(folder_.ok());
  // Known text, so expect_untouched can compare against it, and mode 0755 for an executable.
  program_ = folder_.write("bin/cindervale", "the running program");
  std::filesystem::permissions(program_, std::filesystem::perms(0755));
  package_ = package_bytes('a');
  // The signed file holds the same bytes the server sends, so the signature covers exactly the
  // package.
  signed_ = folder_.write("signed/cindervale", package_);
  server_.set_package(package_);
  server_.set_feed(server_.feed_for("0.4.0", key_.sign(signed_)));
}

void UpdateFixture::expect_untouched() {
  EXPECT_EQ(folder_.read(program_), "the running program");
  // Only the program file may remain in its folder; any extra file left there fails the check.
  EXPECT_EQ(file_names(program_.parent_path()), std::vector<std::string>{"cindervale"});
}

}  // namespace cv::test
