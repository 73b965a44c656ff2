// Wiping texts that held a secret (a password, a code, a cookie, a token) before they go.
#pragma once

#include <sodium.h>

#include <string>

namespace cv {

// Overwrites the bytes with zeros, then empties the text.
inline void wipe(std::string& secret) {
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace cv
