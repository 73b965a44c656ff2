// A small ZIP writer for the test service's folder downloads: stored entries (no compression),
// UTF-8 names, CRC-32, no ZIP64 (every size below 4 GiB).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cv::testsvc {

struct ZipEntry {
  std::string name;  // "/"-separated; a folder's ends with "/"
  std::string_view data;
};

// CRC-32 (the ZIP and zlib polynomial).
uint32_t crc32(std::string_view data);

// The whole archive.
std::string build_stored_zip(const std::vector<ZipEntry>& entries);

}  // namespace cv::testsvc
