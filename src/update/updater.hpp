// The program's updater: the update feed read with the program's HTTP client, the package
// downloaded beside the file it replaces, its minisign signature checked, and the file replaced
// in one rename. The package is the program's executable itself (the page and the
// configuration are compiled into it). Blocking: never on the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"
#include "util/result.hpp"

namespace cv::update {

// The largest package an install downloads.
inline constexpr uint64_t kMaxUpdatePackageBytes = uint64_t{512} << 20;

struct UpdaterSettings {
  std::string endpoint;          // the feed's address
  std::string pubkey;            // the minisign public key: its file's text, Base64 or key line
  std::string current_version;   // what the feed's version must be greater than
  std::filesystem::path target;  // the file an install replaces
  uint64_t package_limit = kMaxUpdatePackageBytes;
};

struct UpdateOffer {
  std::string version;          // as the feed gives it
  std::string current_version;  // the configured one
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string url;        // https
  std::string signature;  // the minisign signature file, as the feed gives it (Base64)
};

// The key of this machine's entry in a feed's "platforms": "linux-x86_64", "linux-aarch64".
std::string_view update_platform();

// Reads one feed: an offer when its version is greater than `current_version`, nothing when it
// is not; an error text for a feed of another form or without an entry for `platform`.
Result<std::optional<UpdateOffer>> read_update_feed(std::string_view body,
                                                    std::string_view current_version,
                                                    std::string_view platform);

// GETs the feed (30 s at most, 1 MiB at most decoded) and reads it for this machine.
Result<std::optional<UpdateOffer>> check_for_update(net::HttpClient& client,
                                                    const UpdaterSettings& settings);

struct DownloadProgress {
  enum class Kind { Started, Chunk, Finished } kind;
  std::optional<uint64_t> content_length;  // Started: when the reply gave one
  uint64_t chunk_length = 0;               // Chunk
};
using ProgressFn = std::function<void(const DownloadProgress&)>;

// Downloads the offer's package to a temporary file beside the target, checks its signature
// against the settings' key and renames it over the target (0755). Any failure leaves the
// target as it was and no temporary file behind. A folder the user cannot write answers that
// the system's package manager brings the updates. A package above the settings' limit fails:
// at once when its length says so, else as soon as that many bytes have come.
Status install_update(net::HttpClient& client, const UpdaterSettings& settings,
                      const UpdateOffer& offer, const ProgressFn& progress);

// Removes the temporary files of installs beside the target that processes no longer running
// left (killed while they downloaded): regular files of this user under the installs' names
// only. Blocking on the disk.
void remove_update_leftovers(const std::filesystem::path& target);

// The updater of one application: the offer its last check found, one install at a time, and
// the HTTP client both read with (made on first use). Blocking, as the functions above.
class Updater {
 public:
  // Reads the feed: what it offers, which replaces the last offer; a failed read withdraws it.
  Result<std::optional<UpdateOffer>> check(const UpdaterSettings& settings);
  // Installs the last check's offer, or when there is none what the feed offers now; the offer
  // goes once installed. Error: "更新はすでに進行中です" while another install runs,
  // "新しいバージョンはありません" when the feed offers nothing.
  Status download_and_install(const UpdaterSettings& settings, const ProgressFn& progress);

 private:
  Result<std::shared_ptr<net::HttpClient>> http();

  std::mutex mu_;
  std::optional<UpdateOffer> offer_;
  bool installing_ = false;
  std::shared_ptr<net::HttpClient> client_;
};

}  // namespace cv::update
