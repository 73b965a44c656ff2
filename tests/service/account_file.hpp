// Accounts for the test service program from a JSON file (cindervale-testservice --accounts FILE),
// so that page tests can ask for accounts with a second factor, an organisation, a quota or a
// name of their own. The file holds an array of objects, every member optional:
//   {"email", "password", "name", "org_id", "user_id", "second_factor", "root": text,
//    "quota_bytes": number, "tokens": [text], "files": {"docs/a.txt": "content"},
//    "binary_files": {"a.wav": "<Base64 of the bytes>"},
//    "pattern_files": {"big.bin": <size>},  (bytes of pattern_bytes, below)
//    "thumbnails": {"a.png": "<Base64 of what /api/thumb answers for that stored file>"}}
#pragma once

#include <string>

#include "store.hpp"
#include "util/result.hpp"

namespace cv::testsvc {

Status load_accounts(Store& store, const std::string& file);

// Bytes that tell their own offset: byte i is i modulo 251.
inline char pattern_byte(uint64_t offset) { return static_cast<char>(offset % 251); }
std::string pattern_bytes(size_t size);

}  // namespace cv::testsvc
