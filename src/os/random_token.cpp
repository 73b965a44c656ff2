/*
 * Turns 24 bytes from libsodium's random source into a 48-digit hex string, aborting when
 * libsodium cannot start.
 */
#include "os/random_token.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace cv::os {

std::string random_token() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) {
    std::fputs("cindervale: no random source to make a secret token\n", stderr);
    std::abort();
  }
  unsigned char bytes[24];
  randombytes_buf(bytes, sizeof bytes);
  // 48 digits plus the terminating NUL that sodium_bin2hex writes.
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

}  // namespace cv::os
