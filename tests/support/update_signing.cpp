#include "support/update_signing.hpp"

#include <sodium.h>

#include "update/updater.hpp"

namespace cv::test {

std::string to_base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

UpdateServer::UpdateServer() {
  EXPECT_TRUE(rig.start({.https = true, .email = ""}).ok());
  rig.svc.router().add(testsvc::Route{
      .method = "GET", .path = "/desktop/latest.json", .handler = [this](testsvc::Call&) {
        std::lock_guard lock(mu_);
        return testsvc::Reply{.body = feed_};
      }});
  rig.svc.router().add(testsvc::Route{
      .method = "GET", .path = "/desktop/cindervale", .handler = [this](testsvc::Call&) {
        std::lock_guard lock(mu_);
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

json UpdateServer::feed_for(const std::string& version, const std::string& signature_file) const {
  return json{{"version", version},
              {"notes", "不具合を直しました"},
              {"pub_date", "2026-12-01T09:00:00Z"},
              {"platforms",
               {{std::string(update_platform()),
                 {{"url", package_url()}, {"signature", to_base64(signature_file)}}}}}};
}

}  // namespace cv::test
