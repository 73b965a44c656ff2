/*
 * Starts the rig's service with the proxy variables cleared, trusts its CA when HTTPS is asked,
 * and optionally adds one account with a token.
 */
#include "support/service_rig.hpp"

namespace cv::test {

Status ServiceRig::start(const RigOptions& options) {
  env.clear_proxies();
  if (Status started = svc.start({.https = options.https}); !started) return started;
  if (options.https) {
    env.set("SSL_CERT_FILE", svc.ca_file());
    env.set("SSL_CERT_DIR", std::nullopt);
  }
  // An empty email ends here, leaving account and token empty.
  if (options.email.empty()) return ok_status();
  account =
      svc.store().add_account({.email = options.email, .name = options.name, .root = options.root});
  token = svc.store().add_token(account);
  return ok_status();
}

}  // namespace cv::test
