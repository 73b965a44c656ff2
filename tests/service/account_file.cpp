/*
 * Fills a test service Store with accounts read from a JSON file: each account is added first, and
 * its quota, tokens, files and thumbnails are then attached by the id it got. Text members go
 * through text_member, which gives "" for a missing or non-text member, and Base64 members go
 * through libsodium's decoder. The first bad quota, Base64 text or byte count ends loading with a
 * failure, and the accounts added before it stay in the store. A thumbnail is checked against the
 * stored nodes, so its file must come earlier from files, binary_files or pattern_files.
 */
#include "account_file.hpp"

#include <sodium.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "util/json.hpp"

namespace cv::testsvc {
namespace {

std::string text_member(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The bytes of a Base64 text member; none when it is not one.
std::optional<std::string> base64_member(const json& encoded) {
  if (!encoded.is_string()) return std::nullopt;
  const std::string text = encoded.get<std::string>();
  // Room for 3 bytes per 4 characters plus 3 spare: 8 characters give a 9-byte buffer, and
  // `length` then tells the true count (6 for 8 padded characters), which the resize below keeps.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  // With no characters to ignore and the original alphabet, a blank or a URL-safe character in the
  // text makes the call fail, and the member counts as not Base64.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

}  // namespace

// Byte i is pattern_byte(i), so the pattern starts again at 0 at byte 251; a size of 0 gives an
// empty string.
std::string pattern_bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = pattern_byte(i);
  return bytes;
}

Status load_accounts(Store& store, const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot read " + file);
  json list =
      parse_json(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  if (!list.is_array()) return fail(file + ": not a JSON array of accounts");
  for (const json& a : list) {
    if (!a.is_object()) return fail(file + ": an account is not an object");
    AccountSpec spec{.email = text_member(a, "email"),
                     .password = text_member(a, "password"),
                     .name = text_member(a, "name"),
                     .org_id = text_member(a, "org_id"),
                     .user_id = text_member(a, "user_id"),
                     .root = text_member(a, "root")};
    // Set only when the key is present, so a key with a non-text value gives an empty second
    // factor rather than none.
    if (a.contains("second_factor")) spec.second_factor = text_member(a, "second_factor");
    // The id returned here is the handle for every later step of this account.
    const std::string id = store.add_account(spec);
    if (auto q = a.find("quota_bytes"); q != a.end()) {
      // Only a non-negative integer passes; a negative or fractional quota fails the whole load.
      if (!q->is_number_unsigned()) return fail(file + ": quota_bytes is not a byte count");
      store.with_account(id, [&](Account& account) { account.quota_bytes = q->get<uint64_t>(); });
    }
    // Non-text tokens and non-text file contents are skipped without a failure, unlike bad binary,
    // pattern and thumbnail entries.
    const json tokens = a.value("tokens", json::array());
    for (const json& token : tokens)
      if (token.is_string()) store.add_token(id, token.get<std::string>());
    const json files = a.value("files", json::object());
    for (const auto& [path, content] : files.items())
      if (content.is_string()) store.put_file(id, path, content.get<std::string>());
    const json binary = a.value("binary_files", json::object());
    for (const auto& [path, encoded] : binary.items()) {
      auto bytes = base64_member(encoded);
      if (!bytes) return fail(file + ": " + path + " is not Base64 text");
      store.put_file(id, path, std::move(*bytes));
    }
    const json patterned = a.value("pattern_files", json::object());
    for (const auto& [path, size] : patterned.items()) {
      if (!size.is_number_unsigned()) return fail(file + ": " + path + " has no byte count");
      store.put_file(id, path, pattern_bytes(size.get<size_t>()));
    }
    const json thumbnails = a.value("thumbnails", json::object());
    for (const auto& [path, encoded] : thumbnails.items()) {
      auto bytes = base64_member(encoded);
      if (!bytes) return fail(file + ": the thumbnail of " + path + " is not Base64 text");
      // The node key is the account's root, a slash and the path as written, so the thumbnail path
      // must match the stored file's path exactly; the init-capture names the structured binding,
      // which a lambda may not capture directly before C++20.
      const bool stored = store.with_account(id, [&, &path = path](Account& account) {
        return account.nodes.contains(account.root + "/" + path);
      });
      if (!stored) return fail(file + ": a thumbnail for " + path + ", which is not a file");
      store.put_thumbnail(id, path, std::move(*bytes));
    }
  }
  return ok_status();
}

}  // namespace cv::testsvc
