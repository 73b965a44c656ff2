// Command arguments: the kinds a command may take, their decoding from the page's argument
// object, and the argument errors, which name the key, the command and the cause.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace cv {

// Path and PathList are Text and TextList whose texts become local or remote paths and file
// names: a U+0000 in one is refused, since the kernel (and many a server) would read the name
// only up to it.
enum class ArgKind {
  Text,
  OptText,
  OptU64,
  OptBool,
  TextList,
  Json,
  OptJson,
  Settings,
  Path,
  PathList
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

// The argument object as received: the parsed value, and the top-level members whose value
// holds an object with a key given twice (the JSON value itself keeps only one of them).
// NOLINTNEXTLINE(bugprone-exception-escape): json's noexcept move reaches a throw it never takes
struct ArgObject {
  json value;
  std::vector<std::string> members_with_duplicates;
  // For each such member, the keys given twice directly in its own object, in order.
  std::map<std::string, std::vector<std::string>, std::less<>> duplicated_keys;
  bool parsed = false;  // false when the text was not one JSON value
};

ArgObject parse_arg_object(std::string_view text);

// The taken arguments of one call, by key.
class Args {
 public:
  using Value =
      std::variant<std::monostate, std::string, uint64_t, bool, std::vector<std::string>, json>;

  const std::string& text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  std::optional<uint64_t> opt_u64(std::string_view key) const;
  std::optional<bool> opt_bool(std::string_view key) const;
  const std::vector<std::string>& list(std::string_view key) const;
  const json& value(std::string_view key) const;              // JSON value (null allowed)
  std::optional<json> opt_value(std::string_view key) const;  // optional JSON value; also Settings

  // Whether the member's value held an object with a key given twice.
  bool has_duplicate_key(std::string_view key) const;
  // The keys given twice directly in the member's object (not in values nested deeper).
  const std::vector<std::string>& duplicated_keys(std::string_view key) const;

  void set(std::string key, Value v) { values_[std::move(key)] = std::move(v); }
  void mark_duplicate(std::string key, std::vector<std::string> keys = {}) {
    duplicated_keys_[key] = std::move(keys);
    duplicates_.push_back(std::move(key));
  }
  bool has(std::string_view key) const;

 private:
  std::map<std::string, Value, std::less<>> values_;
  std::vector<std::string> duplicates_;
  std::map<std::string, std::vector<std::string>, std::less<>> duplicated_keys_;
};

// The cause of a wrong kind, as the JSON reader describes it: "invalid type: integer `5`,
// expected a string".
std::string type_mismatch(const json& found, std::string_view expected);
// The cause of a text that holds U+0000 where a path or a file name is taken.
std::string nul_in_path(const std::string& found);
std::string argument_error(std::string_view command, std::string_view key, std::string_view cause);

// Takes every argument of `specs` in order; the first missing or mistyped one is the error.
// A Settings argument is checked for its kind only (an object without a duplicate key); its
// fields are decoded by the settings store.
Result<Args> take_args(std::string_view command, const std::vector<ArgSpec>& specs,
                       const ArgObject& object);

}  // namespace cv
