// The asset address: a path read from its encoded form is absolute and free of NUL and is
// encoded back to an address that reads as the same path; a file is served only inside the
// scope and never the key file, and a served range lies inside the file with a Content-Range
// that tells exactly that range.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fuzz_check.hpp"
#include "shell/asset_scope.hpp"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kFileSize = 1000;

// /tmp/cv-fuzz-assets/{scope/{file.txt, key, outside -> ..}, secret.txt}
struct Fixture {
  fs::path base = "/tmp/cv-fuzz-assets";
  fs::path root = base / "scope";
  fs::path file = root / "file.txt";
  cv::shell::AssetScope scope;

  Fixture() {
    fs::create_directories(root);
    std::ofstream(file, std::ios::binary) << std::string(kFileSize, 'x');
    std::ofstream(root / "key", std::ios::binary) << "key";
    std::ofstream(base / "secret.txt", std::ios::binary) << "secret";
    std::error_code ec;
    fs::create_directory_symlink("..", root / "outside", ec);
    scope.roots = {fs::canonical(root)};
    scope.key_file = fs::canonical(root / "key");
  }
};

std::optional<std::string> header(const cv::shell::AssetResponse& r, std::string_view name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return std::nullopt;
}

bool inside(const fs::path& path, const fs::path& root) {
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec) return false;
  auto [r, p] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  return r == root.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Fixture fixture;
  const auto parts = cv::fuzz::split_parts(cv::fuzz::as_text(data, size), 2);
  const std::string_view range = parts[0], address = parts[1];

  // A range of the one file.
  const cv::shell::AssetResponse r = cv::shell::serve_asset(fixture.scope, fixture.file, range);
  FUZZ_CHECK(r.status == 200 || r.status == 206 || r.status == 416);
  if (r.status == 200)
    FUZZ_CHECK(r.offset == 0 && r.length == kFileSize && !header(r, "Content-Range"));
  if (r.status == 416) FUZZ_CHECK(header(r, "Content-Range") == "bytes */1000" && !r.file);
  if (r.status == 206) {
    FUZZ_CHECK(r.length >= 1 && r.offset < kFileSize && r.length <= kFileSize - r.offset);
    FUZZ_CHECK(header(r, "Content-Range") == "bytes " + std::to_string(r.offset) + "-" +
                                                 std::to_string(r.offset + r.length - 1) + "/1000");
  }

  // A path from an address.
  auto path = cv::shell::asset_path_from_address(address);
  if (!path) return 0;
  const std::string text = path->string();
  FUZZ_CHECK(!text.empty() && text.front() == '/' && text.find('\0') == std::string::npos);
  auto again = cv::shell::asset_path_from_address(cv::shell::asset_address_path(*path));
  FUZZ_CHECK(again.ok() && *again == *path);

  const cv::shell::AssetResponse served =
      cv::shell::serve_asset(fixture.scope, *path, std::nullopt);
  if (served.status != 404) {
    FUZZ_CHECK(inside(*path, fixture.scope.roots[0]));
    std::error_code ec;
    FUZZ_CHECK(!fs::equivalent(*path, fixture.scope.key_file, ec));
  }
  return 0;
}
