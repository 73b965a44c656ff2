/*
 * Parses minisign public keys and signatures and checks a file against them with libsodium. Both
 * parsers accept the raw file text or its Base64 form through file_text. They split it with
 * lines_of and decode each data line with from_base64, which refuses any trailing character.
 * verify_minisign_file matches the key ids first, then checks the Ed25519 signature over the file
 * or its hash, then the global signature that binds the trusted comment. Every failure returns the
 * same kSignatureRefused error.
 */
#include "update/minisign.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "os/unique_fd.hpp"

namespace cv::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

Error refused() { return fail(kSignatureRefused); }

std::optional<std::vector<uint8_t>> from_base64(std::string_view text) {
  // This is an upper bound on the decoded length: 56 characters give a 45-byte buffer for the 42
  // bytes they hold.
  std::vector<uint8_t> bytes(text.size() / 4 * 3 + 3);
  size_t length = 0;
  const char* end = nullptr;
  // No characters are ignored, and end must reach the end of the text, so trailing blanks or a
  // line end are refused.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

// The lines of a text, each without its line end (LF or CR LF); a last empty line dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // Example: "a\n\nb\n" gives "a", "" and "b". The final line end adds no empty line, and an empty
  // text gives no lines at all.
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// The text itself when it is a minisign file, else its Base64 decoding.
std::optional<std::string> file_text(std::string_view text) {
  // Any other text must be Base64 as a whole; the decoded text is not checked here.
  if (text.starts_with(kUntrusted)) return std::string(text);
  auto bytes = from_base64(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

template <size_t N>
void copy_into(std::array<uint8_t, N>& to, const uint8_t* from) {
  std::copy(from, from + N, to.begin());
}

// A descriptor's whole content in one mapping, unmapped when it goes.
class MappedFile {
 public:
  MappedFile(int fd, size_t size) : size_(size) {
    // A zero size maps nothing, and ok() still holds with null data. A failed mmap leaves data
    // null and ok() false.
    if (size == 0) return;
    void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) data_ = static_cast<const uint8_t*>(p);
  }
  ~MappedFile() {
    if (data_) munmap(const_cast<uint8_t*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  bool ok() const { return data_ || size_ == 0; }
  const uint8_t* data() const { return data_; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_;
};

bool hash_file(int fd, std::array<uint8_t, crypto_generichash_BYTES_MAX>& digest) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, digest.size());
  std::vector<uint8_t> buffer(1 << 16);
  for (;;) {
    // Reads from the descriptor's current offset, which is the start for the file that
    // verify_minisign_file has just opened. A read cut short by EINTR is retried.
    ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    crypto_generichash_update(&state, buffer.data(), static_cast<size_t>(n));
  }
  return crypto_generichash_final(&state, digest.data(), digest.size()) == 0;
}

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view text) {
  std::optional<std::string> whole;
  std::string_view key_line = text;
  // 56 is the Base64 length of the 42 bytes checked below; a text of any other length is read as a
  // whole key file.
  if (text.size() != 56) {  // not the key line alone
    whole = file_text(text);
    if (!whole) return refused();
    auto lines = lines_of(*whole);
    // A file text that ends with a line end still has two lines, since lines_of drops the last
    // empty one.
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return refused();
    key_line = lines[1];
  }
  auto bytes = from_base64(key_line);
  // The decoded key must be two bytes "Ed", then the 8-byte key id, then the public key.
  if (!bytes || bytes->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || (*bytes)[0] != 'E' ||
      (*bytes)[1] != 'd')
    return refused();
  MinisignKey key;
  copy_into(key.key_id, bytes->data() + 2);
  copy_into(key.public_key, bytes->data() + 10);
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  auto whole = file_text(text);
  if (!whole) return refused();
  auto lines = lines_of(*whole);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return refused();
  auto sig = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  // The signature line holds two bytes, an 8-byte key id and the signature; the global line holds
  // only a signature.
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES || (*sig)[0] != 'E')
    return refused();
  MinisignSignature s;
  // The second byte picks the mode: "D" hashes the file first, "d" signs the file whole, and any
  // other byte is refused.
  if ((*sig)[1] == 'D')
    s.prehashed = true;
  else if ((*sig)[1] != 'd')
    return refused();
  copy_into(s.key_id, sig->data() + 2);
  copy_into(s.signature, sig->data() + 10);
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(s.global_signature, global->data());
  return s;
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  std::optional<std::string> found;
  size_t at = 0;
  while (at < trusted_comment.size()) {
    // A field ends at the next blank or tab, or at the end of the text. Consecutive blanks yield
    // empty fields, which match nothing.
    const size_t end = std::min(trusted_comment.find_first_of(" \t", at), trusted_comment.size());
    const std::string_view field = trusted_comment.substr(at, end - at);
    if (field.starts_with(kField)) {
      // A second version field makes the answer empty rather than picking one; a field of just
      // "version:" gives an empty string.
      if (found) return std::nullopt;
      found = std::string(field.substr(kField.size()));
    }
    at = end + 1;
  }
  return found;
}

Status verify_minisign_file(const MinisignKey& key, const MinisignSignature& signature,
                            const std::filesystem::path& path) {
  if (sodium_init() < 0 || signature.key_id != key.key_id) return refused();
  os::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return refused();

  const uint8_t* pk = key.public_key.data();
  if (signature.prehashed) {
    std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
    if (!hash_file(fd.get(), digest) ||
        crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), pk) !=
            0)
      return refused();
  } else {
    MappedFile file(fd.get(), static_cast<size_t>(st.st_size));
    if (!file.ok() || crypto_sign_verify_detached(signature.signature.data(), file.data(),
                                                  static_cast<size_t>(st.st_size), pk) != 0)
      return refused();
  }

  // The trusted comment is bound to the signature by the global signature.
  std::vector<uint8_t> global(signature.signature.begin(), signature.signature.end());
  // The global message is the signature bytes followed directly by the trusted comment's bytes,
  // with no separator.
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  pk) != 0)
    return refused();
  return ok_status();
}

}  // namespace cv::update
