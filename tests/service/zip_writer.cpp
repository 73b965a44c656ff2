/*
 * Builds an uncompressed ZIP archive in memory in one pass. Each entry's local header and data are
 * appended to the output, while its central-directory record is collected in a separate string. At
 * the end both are joined and the closing record is added. A 256-entry table, built once, drives
 * the CRC-32, and put16/put32 write every field little-endian. Every entry carries the same fixed
 * date and time, so the same entries always give the same bytes.
 */
#include "zip_writer.hpp"

#include <array>

namespace cv::testsvc {
namespace {

constexpr uint16_t kUtf8Names = 0x0800;
constexpr uint16_t kVersion = 20;                       // 2.0: folders and stored entries
constexpr uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
constexpr uint16_t kDosTime = 0;

const std::array<uint32_t, 256>& crc_table() {
  // Built on the first call only; initialization of a function-local static is thread-safe in
  // C++11 and later.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

// Little-endian: 0x1234 is written as the byte 0x34, then the byte 0x12.
void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xffff));
  put16(out, static_cast<uint16_t>(v >> 16));
}

}  // namespace

uint32_t crc32(std::string_view data) {
  const auto& table = crc_table();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xff] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string build_stored_zip(const std::vector<ZipEntry>& entries) {
  std::string out, central;
  for (const auto& e : entries) {
    // A name ending in '/' is a folder; below it gets a directory mode and attribute in place of a
    // regular file's 0644 mode.
    const bool folder = !e.name.empty() && e.name.back() == '/';
    const uint32_t crc = crc32(e.data);
    const auto size = static_cast<uint32_t>(e.data.size());
    // Where this entry's local header starts; its central record points back to it, so it must be
    // read before anything is appended.
    const auto offset = static_cast<uint32_t>(out.size());

    put32(out, 0x04034b50);
    put16(out, kVersion);
    put16(out, kUtf8Names);
    put16(out, 0);  // stored
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, crc);
    put32(out, size);
    // Written twice because stored entries have equal compressed and uncompressed sizes.
    put32(out, size);
    put16(out, static_cast<uint16_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += e.data;

    put32(central, 0x02014b50);
    put16(central, (3 << 8) | kVersion);  // made on Unix
    put16(central, kVersion);
    put16(central, kUtf8Names);
    put16(central, 0);
    put16(central, kDosTime);
    put16(central, kDosDate);
    put32(central, crc);
    put32(central, size);
    put32(central, size);
    put16(central, static_cast<uint16_t>(e.name.size()));
    put16(central, 0);  // extra
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, folder ? (040755u << 16) | 0x10 : 0100644u << 16);
    put32(central, offset);
    central += e.name;
  }
  // The central directory begins right after the last entry's data, and the end record gives both
  // its size and this offset.
  const auto central_offset = static_cast<uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint16_t>(entries.size()));
  put16(out, static_cast<uint16_t>(entries.size()));
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

}  // namespace cv::testsvc
