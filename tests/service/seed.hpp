// The demo account of the test service program, for page tests and for trying the desktop
// program by hand.
#pragma once

#include <string>

#include "store.hpp"

namespace cv::testsvc {

inline constexpr const char* kDemoEmail = "demo@example.com";
inline constexpr const char* kDemoPassword = "demo-password";
inline constexpr const char* kDemoToken = "demo-app-token";
// The demo account's second-factor variant: the same password, and the code asked after it.
inline constexpr const char* kDemo2faEmail = "demo-2fa@example.com";
inline constexpr const char* kDemo2faCode = "246810";
// A member of an organisation, who signs in with the organisation id, user id and password.
inline constexpr const char* kDemoOrgId = "demo-org";
inline constexpr const char* kDemoUserId = "demo-member";
inline constexpr const char* kDemoOrgEmail = "member@demo-org.example.com";

// Adds the demo account with a few folders and files, and the second-factor and organisation
// accounts beside it (password kDemoPassword); answers the demo account's id.
std::string seed_demo(Store& store);

}  // namespace cv::testsvc
