// The service's login forms: the password or organisation form, then the second-factor form
// when the service asks for one. Each request goes through a login client of its own, which
// follows no redirect (the Location is read), connects within 20 s and ends within 60 s, and
// reads a reply's page up to kMaxLoginPageBytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"
#include "util/wipe.hpp"

namespace cv::service {

inline constexpr long kLoginConnectTimeoutMs = 20'000;
inline constexpr long kLoginRequestTimeoutMs = 60'000;
// The most of a login reply's page that is read: past it a success fails as a broken reply,
// and a refusal's message is made from its status alone.
inline constexpr uint64_t kMaxLoginPageBytes = 1024ull * 1024;

struct FormField {
  std::string name;
  std::string value;
};

// The application/x-www-form-urlencoded serialisation of the URL Standard: "name=value" pairs
// joined by "&", a blank as "+", every byte but A-Z a-z 0-9 * - . _ as "%XX".
std::string form_urlencode(const std::vector<FormField>& fields);

// The server address with the white space at both ends and every trailing "/" removed.
std::string login_base(std::string_view server_url);

// What the first form gave: the session cookie and whether the second factor is asked.
struct LoginStep {
  std::string cookie;
  bool second_factor = false;
};

// Posts the form at base + path. The fields are wiped once the body is made.
Result<LoginStep> post_login_form(std::string_view server_url, std::string_view path,
                                  std::vector<FormField> fields);

// The cookie to go on with: the form step's own when no second factor is asked, else the one
// the second-factor form gives for the trimmed code ("2FA_REQUIRED" without a code).
Result<std::string> second_factor_step(LoginStep first, std::string_view server_url,
                                       const std::optional<std::string>& code);

}  // namespace cv::service
