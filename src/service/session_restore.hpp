// The session around its sign-in: restoring it at start from the stored credential, signing
// out, and the storage used.
#pragma once

#include <chrono>
#include <optional>

#include "commands/app_handle.hpp"
#include "service/session.hpp"

namespace cv::service {

// How long a sign-out waits for the service's "/logout" in all: a service that takes the
// request and never answers must not hold the sign-out, or the stored credential.
inline constexpr std::chrono::milliseconds kLogoutTimeout{30'000};

// Signs in again with the stored cookie (preferred) or token; the account information, or
// nothing when there is no credential or the probe fails. Never writes the settings.
std::optional<json> auto_connect(const AppHandle& app);

// Tells the service ("/logout" with the session's credential, failures ignored), empties the
// slot, then clears the stored token and cookie.
void disconnect(const AppHandle& app, std::chrono::milliseconds logout_timeout = kLogoutTimeout);

// "objects", "quotaBytes" and "usedBytes" of the client information.
Result<json> usage(AppState& state);

}  // namespace cv::service
