// Secret tokens for the program's local servers and the page's bridge.
#pragma once

#include <string>

namespace cv::os {

// 24 bytes of the system's random source as 48 lowercase hexadecimal digits. Without a random
// source no secret can be made: the program ends (abort) rather than go on with a token anybody
// could guess, as libsodium itself does when the source fails later.
std::string random_token();

}  // namespace cv::os
