/*
 * Checks a JSON feed for a newer version of the program and installs it by replacing the target
 * file. check_for_update fetches the feed and read_update_feed turns it into an UpdateOffer.
 * install_update checks the key, the signature and the target folder before any download. It then
 * streams the package into a PendingFile beside the target, syncs it, verifies the minisign
 * signature, and renames the file over the target. Updater keeps a lazily made HTTP client, the
 * last check's offer and an installing_ flag under mu_, which allows one install at a time.
 */
#include "update/updater.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "os/atomic_file.hpp"
#include "os/sys_error.hpp"
#include "update/minisign.hpp"
#include "util/json.hpp"
#include "util/semver.hpp"

namespace cv::update {
namespace fs = std::filesystem;
namespace {

// Passed as TimeLimits.total_ms in check_for_update, so the whole feed request is limited to 30 s.
constexpr long kCheckTimeoutMs = 30'000;
// A feed is a few lines of JSON; one that decodes to more is refused before it fills memory.
constexpr uint64_t kMaxFeedBytes = uint64_t{1024} * 1024;

Error feed_error(std::string_view what) {
  return fail("更新情報の形式が正しくありません: " + std::string(what));
}

Error download_error(std::string_view what) {
  return fail("更新をダウンロードできません: " + std::string(what));
}

// Returns nullopt both for a missing key and for a value that is not a string, so `"version": 2`
// reads as absent.
std::optional<std::string> optional_text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The temporary file of a download: removed when it goes, unless it was installed.
class PendingFile {
 public:
  PendingFile(os::UniqueFd fd, fs::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  // Runs on every early return of install_update after the file is created; members are destroyed
  // after this body, so the unlink happens while fd_ is still open.
  ~PendingFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  int fd() const { return fd_.get(); }
  const fs::path& path() const { return path_; }
  // Called only after the rename succeeds; after it the temporary name no longer names the
  // package, and the destructor must not unlink that name.
  void installed() { path_.clear(); }

 private:
  os::UniqueFd fd_;
  fs::path path_;
};

// fsync on the directory pushes the rename's new directory entry to disk, not just the file's
// bytes.
Status sync_folder(const fs::path& folder) {
  os::UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd || fsync(fd.get()) != 0) return fail(os::system_error_text(errno));
  return ok_status();
}

// The folder of the target, when this user may put files in it.
Result<fs::path> writable_folder(const fs::path& target) {
  fs::path folder = target.parent_path();
  // parent_path of a bare name such as "app" is empty, so the current directory is checked
  // instead.
  if (folder.empty()) folder = ".";
  // W_OK and X_OK are both needed to create the temporary file in the folder and rename it there.
  if (access(folder.c_str(), W_OK | X_OK) == 0) return folder;
  const int err = errno;
  // Only permission and read-only errors get the package-manager message; any other errno is
  // reported with its system text.
  if (err == EACCES || err == EPERM || err == EROFS)
    return fail(folder.string() +
                " に書き込めないため、ここでは更新できません。システムにインストールされた"
                "プログラムの更新は、システムのパッケージマネージャーから行ってください");
  return fail("更新を保存できません: " + os::system_error_text(err));
}

// The signature must name the version the feed offers, so that an older package with its own
// genuine signature cannot be offered as a newer version.
Status check_signed_version(const MinisignSignature& signature, const std::string& offered) {
  const std::optional<std::string> named = signed_version(signature.trusted_comment);
  const std::optional<SemVer> a = named ? parse_semver(*named) : std::nullopt;
  const std::optional<SemVer> b = parse_semver(offered);
  // Both texts must parse and match exactly: a signature naming 1.4.0 for an offered 1.5.0 fails,
  // and build metadata is compared on its own, so 1.5.0+a against 1.5.0+b also fails.
  if (a && b && compare_semver(*a, *b) == 0 && a->build == b->build) return ok_status();
  return fail("署名されたバージョン (" + named.value_or("なし") + ") が更新のバージョン (" +
              offered + ") と一致しません");
}

Error too_large() { return download_error("パッケージが大きすぎます"); }

// The package's reply, once its status and length allow a download.
Result<std::unique_ptr<net::BodyStream>> open_package(net::HttpClient& client,
                                                      const std::string& url, uint64_t limit) {
  net::Request request;
  request.url = url;
  auto stream = client.open(std::move(request));
  if (!stream) return download_error(stream.error());
  const net::ReplyHead& head = (*stream)->head();
  if (head.status != 200) return download_error("HTTP " + std::to_string(head.status));
  // An advertised length over the limit fails before any byte is read; a reply without a length is
  // caught later by the streaming check in download.
  if (auto length = head.content_length(); length && *length > limit) return too_large();
  return stream;
}

// Streams the package into the pending file with its progress, `limit` bytes at most. Error:
// the download's text.
Status download(net::BodyStream& stream, const PendingFile& file, uint64_t limit,
                const ProgressFn& progress) {
  const std::optional<uint64_t> length = stream.head().content_length();
  // content_length is only sent with Started; Chunk events carry only their own size.
  progress({DownloadProgress::Kind::Started, length, 0});
  uint64_t received = 0;
  std::string chunk;
  for (;;) {
    chunk.clear();
    auto more = stream.read(chunk);
    if (!more) return download_error(more.error());
    if (!chunk.empty()) {
      // received never exceeds limit, because every addition is checked here first, so `limit -
      // received` cannot wrap and the sum is never formed; with limit 100, received 90 and a
      // 20-byte chunk, 20 > 10 fails.
      if (chunk.size() > limit - received) return too_large();
      if (Status written = os::write_all(file.fd(), chunk); !written)
        return fail("更新を保存できません: " + written.error());
      received += chunk.size();
      progress({DownloadProgress::Kind::Chunk, std::nullopt, chunk.size()});
    }
    // A false value means the stream ended; the data of that last read was written above before
    // the loop stops.
    if (!*more) break;
  }
  // A body that ends with fewer bytes than its declared length fails, even though every chunk was
  // written.
  if (length && received != *length) return download_error("途中で切れました");
  progress({DownloadProgress::Kind::Finished, std::nullopt, 0});
  return ok_status();
}

}  // namespace

// Chosen at compile time: any build that is not aarch64 reports x86_64.
std::string_view update_platform() {
#if defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-x86_64";
#endif
}

Result<std::optional<UpdateOffer>> read_update_feed(std::string_view body,
                                                    std::string_view current_version,
                                                    std::string_view platform) {
  auto current = parse_semver(current_version);
  // An unreadable configured version is a plain error, not a feed error.
  if (!current) return fail("現在のバージョンを読めません: " + std::string(current_version));
  const json feed = parse_json(body);
  if (!feed.is_object()) return feed_error("JSON のオブジェクトではありません");
  auto version_text = optional_text(feed, "version");
  if (!version_text) return feed_error("version がありません");
  auto version = parse_semver(*version_text);
  if (!version) return feed_error("version が正しくありません: " + *version_text);
  // An equal or older version succeeds with no offer (current 1.2.0, feed 1.2.0 gives nothing).
  // The platform entry is only required after this, so a feed lacking this platform is no error
  // when it offers nothing newer.
  if (compare_semver(*version, *current) <= 0) return std::optional<UpdateOffer>();

  const std::string no_entry = "この環境 (" + std::string(platform) + ") 向けの更新がありません";
  auto platforms = feed.find("platforms");
  if (platforms == feed.end() || !platforms->is_object()) return feed_error(no_entry);
  auto entry = platforms->find(platform);
  if (entry == platforms->end() || !entry->is_object()) return feed_error(no_entry);
  auto url = optional_text(*entry, "url");
  auto signature = optional_text(*entry, "signature");
  if (!url || !signature) return feed_error("url または signature がありません");
  if (!url->starts_with("https://"))
    return feed_error("パッケージのアドレスが https ではありません");

  UpdateOffer offer;
  // Keeps the feed's own text of the version; check_signed_version later compares the parsed form.
  offer.version = *version_text;
  offer.current_version = std::string(current_version);
  offer.notes = optional_text(feed, "notes");
  offer.date = optional_text(feed, "pub_date");
  offer.url = std::move(*url);
  offer.signature = std::move(*signature);
  return std::optional<UpdateOffer>(std::move(offer));
}

Result<std::optional<UpdateOffer>> check_for_update(net::HttpClient& client,
                                                    const UpdaterSettings& settings) {
  net::Request request;
  request.url = settings.endpoint;
  request.headers.push_back({"Accept", "application/json"});
  // The body limit below applies to the body after decompression.
  request.accept_compressed = true;
  request.limits = net::TimeLimits{.total_ms = kCheckTimeoutMs};
  request.max_body_bytes = kMaxFeedBytes;
  auto reply = client.send(std::move(request));
  if (!reply) return fail("更新情報を取得できません: " + reply.error());
  if (reply->status != 200)
    return fail("更新情報を取得できません: HTTP " + std::to_string(reply->status));
  // parse_json returns a discarded value for invalid or over-bounded text, and that fails the
  // is_object test as a feed error.
  return read_update_feed(reply->body, settings.current_version, update_platform());
}

Status install_update(net::HttpClient& client, const UpdaterSettings& settings,
                      const UpdateOffer& offer, const ProgressFn& progress) {
  // Key and signature are read before anything is downloaded.
  auto key = parse_minisign_key(settings.pubkey);
  if (!key) return std::move(key).take_error();
  auto signature = parse_minisign_signature(offer.signature);
  if (!signature) return std::move(signature).take_error();
  // All of these checks run before the network is touched, so a bad key, signature or version
  // costs no download.
  if (Status named = check_signed_version(*signature, offer.version); !named) return named;
  // Checked before downloading, so an unwritable folder fails fast with its own message.
  auto folder = writable_folder(settings.target);
  if (!folder) return std::move(folder).take_error();

  auto stream = open_package(client, offer.url, settings.package_limit);
  if (!stream) return std::move(stream).take_error();
  // The temporary file goes in the target's own folder so the final rename stays within one
  // filesystem.
  const os::TempNaming naming = os::replacement_naming(settings.target);
  os::remove_stale_temp_files_once(*folder, naming);
  // Mode 0600 while the bytes are unverified; only a verified package is widened to 0755.
  auto created = os::create_temp_file(*folder, naming, 0600);
  if (!created) return fail("更新を保存できません: " + created.error());
  // From here every failing return unlinks the temporary file through PendingFile's destructor.
  PendingFile file(std::move(created->first), std::move(created->second));

  if (Status got = download(**stream, file, settings.package_limit, progress); !got) return got;
  // The content is flushed before verification and rename, so the target name never points at
  // bytes not yet on disk.
  if (fsync(file.fd()) != 0) return fail("更新を保存できません: " + os::system_error_text(errno));
  // The file is verified as it lies on disk, so the bytes that were checked are the bytes that get
  // renamed.
  if (Status verified = verify_minisign_file(*key, *signature, file.path()); !verified)
    return verified;
  // rename replaces the target in one step; if chmod or rename fails, the target keeps its old
  // contents.
  if (fchmod(file.fd(), 0755) != 0 || rename(file.path().c_str(), settings.target.c_str()) != 0)
    return fail("更新を適用できません: " + os::system_error_text(errno));
  file.installed();
  (void)sync_folder(*folder);
  return ok_status();
}

void remove_update_leftovers(const fs::path& target) {
  os::remove_stale_temp_files_once(target.parent_path(), os::replacement_naming(target));
}

Result<std::shared_ptr<net::HttpClient>> Updater::http() {
  // The client is created under mu_, so concurrent first calls make one client; the shared_ptr
  // lets callers keep using it after the lock is released.
  std::lock_guard lock(mu_);
  if (!client_) {
    auto made = net::HttpClient::create(net::ClientOptions{});
    // A failed creation is not remembered, so the next call tries again.
    if (!made) return fail("HTTP クライアントを作成できません");
    client_ = std::move(*made);
  }
  return client_;
}

Result<std::optional<UpdateOffer>> Updater::check(const UpdaterSettings& settings) {
  auto client = http();
  // The feed is fetched without holding mu_; only the stored offer is updated under the lock.
  auto offer = client ? check_for_update(**client, settings)
                      : Result<std::optional<UpdateOffer>>(std::move(client).take_error());
  std::lock_guard lock(mu_);
  // A check that fails withdraws what an earlier one offered: an install then reads the feed.
  offer_.reset();
  // A successful check that finds nothing newer also stores nullopt, so offer_ holds a value only
  // while the last check offered one.
  if (offer) offer_ = *offer;
  return offer;
}

Status Updater::download_and_install(const UpdaterSettings& settings, const ProgressFn& progress) {
  std::optional<UpdateOffer> offer;
  {
    std::lock_guard lock(mu_);
    // Testing and setting the flag in one locked section keeps two concurrent calls from both
    // starting an install.
    if (installing_) return fail("更新はすでに進行中です");
    installing_ = true;
    offer = offer_;
  }
  // The guard's destructor clears installing_ on every return path, including the early errors
  // below.
  struct Done {
    Updater& updater;
    ~Done() {
      std::lock_guard lock(updater.mu_);
      updater.installing_ = false;
    }
  } done{*this};

  auto client = http();
  if (!client) return std::move(client).take_error();
  // An offer fetched here is used only for this install and is not stored in offer_.
  if (!offer) {  // no check before, or the last one failed: the feed is read now
    auto found = check_for_update(**client, settings);
    if (!found) return std::move(found).take_error();
    if (!*found) return fail("新しいバージョンはありません");
    offer = std::move(*found);
  }
  if (Status installed = install_update(**client, settings, *offer, progress); !installed)
    return installed;
  std::lock_guard lock(mu_);
  // The offer is cleared under the lock so a later call fetches the feed again instead of
  // reinstalling the same version.
  offer_.reset();
  return ok_status();
}

}  // namespace cv::update
