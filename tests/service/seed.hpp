// The demo account of the test service program, for page tests and for trying the desktop
// program by hand.
#pragma once

#include <string>

#include "store.hpp"

namespace cv::testsvc {

inline constexpr const char* kDemoEmail = "demo@example.com";
inline constexpr const char* kDemoPassword = "demo-password";
inline constexpr const char* kDemoToken = "demo-app-token";

// Adds the demo account with a few folders and files; answers its id.
std::string seed_demo(Store& store);

}  // namespace cv::testsvc
