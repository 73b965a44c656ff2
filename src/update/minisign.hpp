// Minisign signatures checked with libsodium: the public key, the signature file, and the check
// of a file against both (its Ed25519 signature, over the file's BLAKE2b-512 hash for "ED" or
// the file itself for the legacy "Ed", and the global signature over the signature and its
// trusted comment).
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace cv::update {

// What every refused signature, key or file answers.
inline constexpr const char* kSignatureRefused = "署名を確認できません";

struct MinisignKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": over the BLAKE2b-512 hash of the file
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, crypto_sign_BYTES> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, crypto_sign_BYTES> global_signature{};
};

// The public key file's text ("untrusted comment: ..." and the key line), that text in Base64
// as the configuration carries it, or the key line alone.
Result<MinisignKey> parse_minisign_key(std::string_view text);
// The signature file's text, or that text in Base64 as an update feed carries it.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// The version that a trusted comment names: the text after "version:" of its one field of that
// name, fields being separated by blanks or tabs ("timestamp:1 file:cindervale version:9.0.0");
// nothing when no field, or more than one, names a version.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Checks the file at `path` against the signature and the key; reads it piece by piece for
// "ED" and maps it for "Ed". Error: kSignatureRefused.
Status verify_minisign_file(const MinisignKey& key, const MinisignSignature& signature,
                            const std::filesystem::path& path);

}  // namespace cv::update
