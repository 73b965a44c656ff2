/*
 * Seals credentials with libsodium's secretbox under a per-identifier 32-byte key file and opens
 * them again. protect_secret gets the key through obtain_key, which reads the file or creates it
 * by exclusive link, then writes the marker and the Base64 of nonce, tag and ciphertext.
 * unprotect_secret only reads the key file, so without one nothing comes back. SecretKey wipes its
 * bytes when it leaves scope, on every return path.
 */
#include "os/secret_protect.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "os/atomic_file.hpp"
#include "os/folders.hpp"
#include "os/sys_error.hpp"
#include "os/unique_fd.hpp"

namespace cv::os {
namespace fs = std::filesystem;
namespace {

constexpr char kKeyFileName[] = "credentials.key";
constexpr size_t kKeySize = crypto_secretbox_KEYBYTES;
constexpr size_t kNonceSize = crypto_secretbox_NONCEBYTES;
constexpr size_t kTagSize = crypto_secretbox_MACBYTES;
// These sizes fix the stored format; other values would fail the build.
static_assert(kKeySize == 32 && kNonceSize == 24 && kTagSize == 16);

bool sodium_ready() {
  // sodium_init runs once; the static keeps its result for later calls.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The key bytes, wiped when they go.
struct SecretKey {
  unsigned char bytes[kKeySize];
  SecretKey() = default;
  // Copying is deleted so no second object holds the key bytes.
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  ~SecretKey() { sodium_memzero(bytes, sizeof bytes); }
};

enum class KeyRead { Ok, Missing, Failed };

struct KeyOutcome {
  KeyRead state;
  std::string error;  // for Failed
};

KeyOutcome read_key(const fs::path& path, SecretKey& key) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // Only a missing file lets obtain_key make a key; any other failure stops it, so an unreadable
    // key file is never replaced.
    if (errno == ENOENT) return {KeyRead::Missing, {}};
    return {KeyRead::Failed, system_error_text(errno)};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return {KeyRead::Failed, system_error_text(errno)};
  // Any size but 32 bytes is refused before reading, e.g. a 31-byte file.
  if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kKeySize))
    return {KeyRead::Failed, "資格情報の鍵ファイルが壊れています"};
  size_t got = 0;
  while (got < kKeySize) {
    ssize_t n = ::read(fd.get(), key.bytes + got, kKeySize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {KeyRead::Failed, system_error_text(errno)};
    if (n == 0) return {KeyRead::Failed, "資格情報の鍵ファイルが壊れています"};
    got += static_cast<size_t>(n);
  }
  return {KeyRead::Ok, {}};
}

// The user's key, made on first need. Of two processes making it at once, one writes the
// file and the other reads that one's key.
Status obtain_key(std::string_view identifier, SecretKey& key) {
  auto path = secret_key_path(identifier);
  if (!path) return std::move(path).take_error();
  KeyOutcome first = read_key(*path, key);
  if (first.state == KeyRead::Ok) return ok_status();
  if (first.state == KeyRead::Failed) return fail(first.error);

  if (auto st = create_dirs(path->parent_path()); !st) return st;
  // The new key is already in `key`, so a successful create needs no read back.
  randombytes_buf(key.bytes, kKeySize);
  bool exists = false;
  Status made = create_file_exclusively(
      *path, std::string_view(reinterpret_cast<const char*>(key.bytes), kKeySize), &exists, 0600);
  if (made) return ok_status();
  // Failures other than EEXIST are returned; EEXIST means another process linked its file first.
  if (!exists) return made;
  KeyOutcome again = read_key(*path, key);  // lost the race: take the winner's key
  if (again.state == KeyRead::Ok) return ok_status();
  // Missing now means the winner's file vanished after its link; ENOENT's text is reported.
  return fail(again.state == KeyRead::Missing ? system_error_text(ENOENT) : again.error);
}

}  // namespace

bool has_protected_marker(std::string_view value) { return value.starts_with(kProtectedMarker); }

Result<fs::path> secret_key_path(std::string_view identifier) {
  auto data = local_data_dir();
  if (!data) return std::move(data).take_error();
  return *data / std::string(identifier) / kKeyFileName;
}

Result<std::string> protect_secret(std::string_view identifier, std::string_view clear) {
  if (!sodium_ready()) return fail("暗号ライブラリを初期化できません");
  SecretKey key;
  if (auto st = obtain_key(identifier, key); !st) return std::move(st).take_error();

  // Nonce, then secretbox's tag and ciphertext: 10 clear bytes give 24 + 16 + 10 = 50.
  std::vector<unsigned char> sealed(kNonceSize + kTagSize + clear.size());
  randombytes_buf(sealed.data(), kNonceSize);
  crypto_secretbox_easy(sealed.data() + kNonceSize,
                        reinterpret_cast<const unsigned char*>(clear.data()), clear.size(),
                        sealed.data(), key.bytes);

  // ENCODED_LEN counts the NUL that sodium_bin2base64 writes, hence the trim below.
  std::string text(sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return std::string(kProtectedMarker) + text;
}

std::optional<std::string> unprotect_secret(std::string_view identifier,
                                            std::string_view protected_text) {
  if (!has_protected_marker(protected_text) || !sodium_ready()) return std::nullopt;
  std::string_view b64 = protected_text.substr(kProtectedMarker.size());

  // Each 4 Base64 characters decode to at most 3 bytes; 3 more bytes are slack.
  std::vector<unsigned char> sealed(b64.size() / 4 * 3 + 3);
  size_t sealed_len = 0;
  const char* end = nullptr;
  // `end` must reach the text's end, so trailing junk fails; 40 bytes (nonce and tag, empty clear
  // text) is the least accepted.
  if (sodium_base642bin(sealed.data(), sealed.size(), b64.data(), b64.size(), nullptr, &sealed_len,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != b64.data() + b64.size() || sealed_len < kNonceSize + kTagSize)
    return std::nullopt;

  auto path = secret_key_path(identifier);
  if (!path) return std::nullopt;
  SecretKey key;
  if (read_key(*path, key).state != KeyRead::Ok) return std::nullopt;

  std::string clear(sealed_len - kNonceSize - kTagSize, '\0');
  // Fails on a wrong key or any altered byte, tag included, giving nothing.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()),
                                 sealed.data() + kNonceSize, sealed_len - kNonceSize, sealed.data(),
                                 key.bytes) != 0)
    return std::nullopt;
  return clear;
}

}  // namespace cv::os
