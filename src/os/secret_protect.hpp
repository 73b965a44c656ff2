// Protection of credentials at rest, bound to this user on this computer: authenticated
// encryption (XSalsa20-Poly1305, libsodium's secretbox) under a random 32-byte key kept in a
// 0600 file in the local data folder, never in the roaming one. A text protected here cannot
// be read back from a copy of it taken to another user or computer.
//
// Protected text: the marker, then the Base64 form (RFC 4648, standard alphabet, padded) of
// the 24-byte nonce followed by the sealed bytes (16-byte tag and the encrypted UTF-8 text).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace cv::os {

// Holds ";", which neither a cookie value (RFC 6265 cookie-octet) nor a bearer token
// (RFC 6750 b64token) may contain, so no clear credential begins with it.
inline constexpr std::string_view kProtectedMarker = "secretbox;v1:";

bool has_protected_marker(std::string_view value);

// The key file: the local data folder, the application identifier, "credentials.key".
Result<std::filesystem::path> secret_key_path(std::string_view identifier);

// Protects a clear text; the key file is created on first need. Error: the cause's text.
Result<std::string> protect_secret(std::string_view identifier, std::string_view clear);

// The clear text of a protected text; nothing when it cannot be unprotected (no key file,
// another key, damaged or not marked). Never creates a key.
std::optional<std::string> unprotect_secret(std::string_view identifier,
                                            std::string_view protected_text);

}  // namespace cv::os
