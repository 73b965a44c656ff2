/*
 * Decides which local files the page may read and answers such requests with a status, headers and
 * an open descriptor. asset_scope gathers the allowed roots once, resolved; serve_asset resolves
 * the request, checks it against the roots, opens it without following a final link, checks the
 * descriptor again with fstat and its /proc name, excludes the key file by device and inode, and
 * then applies an optional single byte range. The descriptor is returned positioned at the start
 * of the body, and read_asset_body reads it with pread for callers that want the bytes at once.
 * The last two functions convert between asset-address paths and local paths.
 */
#include "shell/asset_scope.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "os/folders.hpp"
#include "os/resolved_path.hpp"
#include "os/secret_protect.hpp"
#include "util/ascii.hpp"
#include "util/percent_encoding.hpp"

namespace cv::shell {
namespace fs = std::filesystem;
namespace {

// Whether `path` is `root` or below it, component by component.
bool is_within(const fs::path& path, const fs::path& root) {
  // std::mismatch stops at the first differing component; when all of root's components matched,
  // path is root or below it. For example root /tmp and path /tmpx/a differ at "tmp" against
  // "tmpx", so a shared text prefix does not count.
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

bool is_in_scope(const AssetScope& scope, const fs::path& path) {
  return std::any_of(scope.roots.begin(), scope.roots.end(),
                     [&](const fs::path& root) { return is_within(path, root); });
}

// Where the file open at `fd` is now, as the kernel names it: links resolved, whatever path
// led to it.
std::optional<fs::path> opened_path(int fd) {
  std::error_code ec;
  // The /proc/self/fd entry is a link to the file's current path; a target that is not absolute,
  // as for a pipe or socket, is refused.
  fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec || !real.is_absolute()) return std::nullopt;
  return real;
}

struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
};

// None serves the whole file with 200; Unsatisfiable answers 416.
enum class RangeKind { None, One, Unsatisfiable };

std::optional<uint64_t> parse_number(std::string_view text) {
  uint64_t value = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only plain decimal digits spanning the whole text pass; an empty text, a sign, a space or an
  // overflowing value is refused.
  if (text.empty() || err != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// One "bytes=" range; several ranges or a malformed value are answered with the whole file.
RangeKind parse_range(std::string_view value, uint64_t size, ByteRange& out) {
  constexpr std::string_view kUnit = "bytes=";
  // Any unit other than bytes is ignored and the whole file is served.
  if (value.substr(0, kUnit.size()) != kUnit) return RangeKind::None;
  value.remove_prefix(kUnit.size());
  size_t dash = value.find('-');
  if (dash == std::string_view::npos || value.find(',') != std::string_view::npos)
    return RangeKind::None;
  std::string_view a = value.substr(0, dash), b = value.substr(dash + 1);
  if (a.empty()) {  // the last b bytes
    auto n = parse_number(b);
    if (!n) return RangeKind::None;
    // A zero-length suffix or an empty file can satisfy no suffix range.
    if (*n == 0 || size == 0) return RangeKind::Unsatisfiable;
    // A suffix longer than the file covers all of it: with size 100, bytes=-30 gives 70-99 and
    // bytes=-500 gives 0-99.
    out = {size - std::min(*n, size), size - 1};
    return RangeKind::One;
  }
  auto first = parse_number(a);
  if (!first) return RangeKind::None;
  // An open end such as bytes=10- runs to the last byte once clamped below.
  std::optional<uint64_t> last = b.empty() ? std::optional<uint64_t>(UINT64_MAX) : parse_number(b);
  // An end before the start counts as malformed, so the whole file is served rather than a 416.
  if (!last || *last < *first) return RangeKind::None;
  // With size 100, bytes=100-200 is unsatisfiable while bytes=50-200 gives 50-99.
  if (*first >= size) return RangeKind::Unsatisfiable;
  out = {*first, std::min(*last, size - 1)};
  return RangeKind::One;
}

// Every answer's own headers: no type guessed, and the policy of its type.
std::vector<std::pair<std::string, std::string>> answer_headers(std::string_view mime) {
  // Only the PDF type gets the policy without the sandbox.
  const std::string_view policy =
      mime == "application/pdf" ? kPdfAssetContentSecurityPolicy : kAssetContentSecurityPolicy;
  return {{"X-Content-Type-Options", "nosniff"}, {"Content-Security-Policy", std::string(policy)}};
}

// A 404 carries the same security headers and holds no file.
AssetResponse not_found() {
  AssetResponse r;
  r.status = 404;
  r.mime = "text/plain; charset=utf-8";
  r.headers = answer_headers(r.mime);
  return r;
}

// Compared by device and inode, so a hard link or any other path to the key file is refused too;
// an empty key path or a failed stat refuses nothing.
bool is_key_file(const AssetScope& scope, const struct stat& st) {
  struct stat key {};
  return !scope.key_file.empty() && ::stat(scope.key_file.c_str(), &key) == 0 &&
         key.st_dev == st.st_dev && key.st_ino == st.st_ino;
}

}  // namespace

// Folders that os::resolved cannot resolve are left out of the roots; the cache and data folders
// are narrowed to this identifier, while the temporary and download folders are taken whole.
AssetScope asset_scope(std::string_view identifier) {
  AssetScope scope;
  std::vector<fs::path> folders;
  if (auto cache = os::cache_dir()) folders.push_back(*cache / identifier);
  if (auto data = os::local_data_dir()) folders.push_back(*data / identifier);
  folders.push_back(os::temp_dir());
  if (auto downloads = os::downloads_dir()) folders.push_back(*downloads);
  for (const auto& folder : folders)
    if (auto real = os::resolved(folder)) scope.roots.push_back(*real);
  if (auto key = os::secret_key_path(identifier)) scope.key_file = *key;
  return scope;
}

std::string_view asset_mime_type(const fs::path& path) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"svg", "image/svg+xml"},
      {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},
      {"avif", "image/avif"},
      {"heic", "image/heic"},
      {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},
      {"webm", "video/webm"},
      {"mov", "video/quicktime"},
      {"mkv", "video/x-matroska"},
      {"ogv", "video/ogg"},
      {"avi", "video/x-msvideo"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"oga", "audio/ogg"},
      {"opus", "audio/ogg"},
      {"m4a", "audio/mp4"},
      {"aac", "audio/aac"},
      {"flac", "audio/flac"},
      {"pdf", "application/pdf"},
      {"json", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"md", "text/plain; charset=utf-8"},
      {"csv", "text/plain; charset=utf-8"},
      {"log", "text/plain; charset=utf-8"},
      {"html", "text/plain; charset=utf-8"},
      {"htm", "text/plain; charset=utf-8"},
      {"xhtml", "text/plain; charset=utf-8"},
      {"xml", "text/plain; charset=utf-8"},
  };
  // extension() keeps the dot, which is removed: "Photo.JPG" gives "jpg" and so image/jpeg; a name
  // without an extension matches no entry.
  std::string ext = ascii_lower(path.extension().string());
  if (!ext.empty()) ext.erase(0, 1);
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

AssetResponse serve_asset(const AssetScope& scope, const fs::path& requested,
                          std::optional<std::string_view> range) {
  // A relative path is refused before any resolution.
  if (!requested.is_absolute()) return not_found();
  auto real = os::resolved(requested);
  // First check, on the resolved name; the second is made on the descriptor after opening.
  if (!real || !is_in_scope(scope, *real)) return not_found();

  // A folder on the way may have become a link since it was resolved: what counts is where the
  // opened file is, checked on the descriptor that is then read.
  os::UniqueFd fd(::open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  // O_NONBLOCK keeps the open from waiting on a FIFO; fstat on the descriptor then refuses
  // anything but a regular file, and the key file by its identity.
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || is_key_file(scope, st))
    return not_found();
  auto opened = opened_path(fd.get());
  // The kernel's current name for the opened file must still lie inside a root.
  if (!opened || !is_in_scope(scope, *opened)) return not_found();

  AssetResponse r;
  // The type comes from the resolved name, so the extension of a link's target decides it.
  r.mime = std::string(asset_mime_type(*real));
  r.headers = answer_headers(r.mime);
  r.headers.emplace_back("Accept-Ranges", "bytes");
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  ByteRange br;
  // Without a Range header, or with a malformed one, the whole file is served with 200.
  RangeKind kind = range ? parse_range(*range, size, br) : RangeKind::None;
  if (kind == RangeKind::Unsatisfiable) {
    r.status = 416;
    // A 416 keeps no file open and reports the full size.
    r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return r;
  }
  if (kind == RangeKind::One) {
    r.status = 206;
    r.offset = br.first;
    // Bounds are inclusive: bytes=0-0 gives length 1.
    r.length = br.last - br.first + 1;
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(br.first) + "-" +
                                                std::to_string(br.last) + "/" +
                                                std::to_string(size));
  } else {
    r.status = 200;
    r.length = size;
  }
  // Blocking mode is restored for reading the body; the flag was needed only for the open.
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  // The descriptor is left at offset so a caller can read length bytes in sequence; a failed seek
  // gives 404.
  if (::lseek(fd.get(), static_cast<off_t>(r.offset), SEEK_SET) < 0) return not_found();
  r.file = std::move(fd);
  return r;
}

std::optional<std::string> read_asset_body(const AssetResponse& response) {
  if (!response.file) return std::nullopt;
  // The buffer is sized to length up front; pread reads at an absolute offset, so the descriptor's
  // own position is not moved.
  std::string body(response.length, '\0');
  size_t got = 0;
  while (got < body.size()) {
    ssize_t n = ::pread(response.file.get(), body.data() + got, body.size() - got,
                        static_cast<off_t>(response.offset + got));
    // Interrupted reads are retried; end of file before length bytes, or any other error, gives
    // nothing.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<size_t>(n);
  }
  return body;
}

Result<fs::path> asset_path_from_address(std::string_view encoded) {
  // A decoding failure, an empty result, a relative path and an embedded NUL all give the same
  // error.
  const auto path = percent_decoded(encoded, LoneEscape::Refused);
  if (!path || path->empty() || path->front() != '/' || path->find('\0') != std::string::npos)
    return fail("not a local path");
  return fs::path(*path);
}

std::string asset_address_path(const fs::path& path) {
  return percent_encoded(path.string(), PercentSet::Path);
}

}  // namespace cv::shell
