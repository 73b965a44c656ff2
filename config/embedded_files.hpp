// The files compiled into the program. tools/embed_assets writes their definitions at build time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace cv::embedded {

struct File {
  const char* path;  // as the page requests it, "/index.html"
  const char* mime;
  const uint8_t* compressed;  // Brotli
  size_t compressed_size;
  size_t size;  // decompressed
};

// The page's files, in the order they were given to the generator.
std::span<const File> page_files();
// "'sha256-<Base64>'" of the decompressed script.
std::string_view script_digest();
// The default window icon: 32 x 32 RGBA pixels, row by row.
std::span<const uint8_t> icon_rgba();

// One size of the tray's icon: size x size RGBA pixels, row by row.
struct TrayIcon {
  int size;
  const uint8_t* rgba;
};
// The tray's icon in every size it is drawn for, smallest first; the last is the default
// window icon.
std::span<const TrayIcon> tray_icons();
// Base64 of the whole minisign public key file that update packages are signed with.
std::string_view updater_pubkey();

}  // namespace cv::embedded
