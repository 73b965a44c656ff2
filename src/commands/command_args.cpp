/*
 * Decodes the page's argument text in two stages. parse_arg_object reads the JSON once and,
 * through the parser callback, also notes keys given twice inside a top-level member's object,
 * which the resulting value would otherwise hide. take_args then walks a command's ArgSpec list in
 * order and copies each member into an Args map of variants, stopping at the first missing or
 * mistyped one. The Args accessors read that map by key, and the error helpers build the messages,
 * which name the key, the command and the cause.
 */
#include "commands/command_args.hpp"

#include <algorithm>
#include <set>

namespace cv {
namespace {

// An absent key yields a shared static monostate, so text(), list() and value() on an absent key
// throw std::bad_variant_access, while the opt_ accessors answer nullopt.
const Args::Value& lookup(const std::map<std::string, Args::Value, std::less<>>& values,
                          std::string_view key) {
  static const Args::Value none;
  auto it = values.find(key);
  return it == values.end() ? none : it->second;
}

// Names the JSON kind found. Only scalars show their value, so 5 gives "integer `5`" and an array
// just "sequence"; kinds not listed give "value".
std::string found_description(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      return "string " + compact(v);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

// Example: {"s":{"a":1,"a":2}} gives members_with_duplicates ["s"] and duplicated_keys["s"] =
// ["a"]. A third "a" would append "a" again.
ArgObject parse_arg_object(std::string_view text) {
  ArgObject out;
  // Key sets of the open objects; depth 1 is the argument object itself.
  std::vector<std::set<std::string>> open;
  std::string top_key;
  std::set<std::string> dup_members;
  auto cb = [&](int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case json::parse_event_t::key: {
        std::string k = parsed.get<std::string>();
        // Remembers which top-level member the following nested keys belong to.
        if (depth == 1) top_key = k;
        // Only keys below the argument object are reported. A top-level key given twice is not
        // recorded here, and the parsed value keeps just one of them.
        if (!open.empty() && !open.back().insert(k).second && depth > 1) {
          dup_members.insert(top_key);
          // Depth 2 is the member's own object; keys repeated deeper mark the member in
          // dup_members but are not listed.
          if (depth == 2) out.duplicated_keys[top_key].push_back(k);
        }
        break;
      }
      default:
        break;
    }
    // Returning true keeps every value, so the callback only observes.
    return true;
  };
  out.value = parse_json(text, cb);
  // The failure is recorded rather than reported, so take_args decides what a bad text means.
  out.parsed = !out.value.is_discarded();
  // The std::set gives the members sorted and each only once.
  out.members_with_duplicates.assign(dup_members.begin(), dup_members.end());
  return out;
}

const std::string& Args::text(std::string_view key) const {
  return std::get<std::string>(lookup(values_, key));
}

std::optional<std::string> Args::opt_text(std::string_view key) const {
  const auto& v = lookup(values_, key);
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return std::nullopt;
}

std::optional<uint64_t> Args::opt_u64(std::string_view key) const {
  const auto& v = lookup(values_, key);
  if (auto* n = std::get_if<uint64_t>(&v)) return *n;
  return std::nullopt;
}

std::optional<bool> Args::opt_bool(std::string_view key) const {
  const auto& v = lookup(values_, key);
  if (auto* b = std::get_if<bool>(&v)) return *b;
  return std::nullopt;
}

const std::vector<std::string>& Args::list(std::string_view key) const {
  return std::get<std::vector<std::string>>(lookup(values_, key));
}

const json& Args::value(std::string_view key) const { return std::get<json>(lookup(values_, key)); }

std::optional<json> Args::opt_value(std::string_view key) const {
  const auto& v = lookup(values_, key);
  if (auto* j = std::get_if<json>(&v)) return *j;
  return std::nullopt;
}

bool Args::has(std::string_view key) const { return values_.find(key) != values_.end(); }

bool Args::has_duplicate_key(std::string_view key) const {
  // A linear search; one entry is added per mark_duplicate call.
  return std::find(duplicates_.begin(), duplicates_.end(), key) != duplicates_.end();
}

const std::vector<std::string>& Args::duplicated_keys(std::string_view key) const {
  static const std::vector<std::string> none;
  auto it = duplicated_keys_.find(key);
  return it == duplicated_keys_.end() ? none : it->second;
}

std::string type_mismatch(const json& found, std::string_view expected) {
  return "invalid type: " + found_description(found) + ", expected " + std::string(expected);
}

std::string nul_in_path(const std::string& found) {
  return "invalid value: " + found_description(json(found)) + ", expected a path without U+0000";
}

std::string argument_error(std::string_view command, std::string_view key, std::string_view cause) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(cause);
}

// Example: a missing "path" for command "open" gives "invalid args `path` for command `open`:
// command open missing required key path".
Result<Args> take_args(std::string_view command, const std::vector<ArgSpec>& specs,
                       const ArgObject& object) {
  Args args;
  // Text that did not parse counts as no object. Each member lookup then finds nothing, so
  // required kinds report missing and optional ones are left unset.
  const bool is_object = object.parsed && object.value.is_object();
  for (const auto& spec : specs) {
    const json* member = nullptr;
    if (is_object) {
      auto it = object.value.find(std::string(spec.key));
      if (it != object.value.end()) member = &*it;
    }
    auto missing = [&] {
      return fail(argument_error(
          command, spec.key,
          "command " + std::string(command) + " missing required key " + std::string(spec.key)));
    };
    auto mismatch = [&](std::string_view expected) {
      return fail(argument_error(command, spec.key, type_mismatch(*member, expected)));
    };
    // Arguments that parsed to something other than an object or null fail on the first spec. With
    // an empty spec list nothing is checked, and null behaves like {}.
    if (!is_object && object.parsed && !object.value.is_null()) {
      // Arguments that are not an object: nothing can be taken by name.
      return fail(argument_error(command, spec.key, type_mismatch(object.value, "a map")));
    }
    const bool absent = member == nullptr;
    // A present null matters: optional kinds treat it as absent, but Text, lists and Settings
    // report it as a type mismatch ("invalid type: null, expected a string").
    const bool null = member != nullptr && member->is_null();
    std::string key(spec.key);
    switch (spec.kind) {
      case ArgKind::Text:
      case ArgKind::Path: {
        if (absent) return missing();
        if (!member->is_string()) return mismatch("a string");
        const auto& text = member->get_ref<const std::string&>();
        if (spec.kind == ArgKind::Path && has_nul(text))
          return fail(argument_error(command, spec.key, nul_in_path(text)));
        args.set(key, text);
        break;
      }
      case ArgKind::OptText:
        if (absent || null) break;
        if (!member->is_string()) return mismatch("a string");
        args.set(key, member->get<std::string>());
        break;
      case ArgKind::OptU64:
        if (absent || null) break;
        // Non-negative JSON integers are stored as unsigned, so -5 takes the integer branch:
        // "invalid value: integer `-5`, expected u64". A float such as 5.0 is a type mismatch.
        if (member->is_number_unsigned()) {
          args.set(key, member->get<uint64_t>());
        } else if (member->is_number_integer()) {
          return fail(argument_error(
              command, spec.key, "invalid value: integer `" + member->dump() + "`, expected u64"));
        } else {
          return mismatch("u64");
        }
        break;
      case ArgKind::OptBool:
        if (absent || null) break;
        if (!member->is_boolean()) return mismatch("a boolean");
        args.set(key, member->get<bool>());
        break;
      case ArgKind::TextList:
      case ArgKind::PathList: {
        if (absent) return missing();
        if (!member->is_array()) return mismatch("a sequence");
        std::vector<std::string> items;
        items.reserve(member->size());
        // The first non-string item, or path item holding U+0000, fails the whole list; no partial
        // list is stored.
        for (const auto& item : *member) {
          if (!item.is_string())
            return fail(argument_error(command, spec.key, type_mismatch(item, "a string")));
          const auto& text = item.get_ref<const std::string&>();
          if (spec.kind == ArgKind::PathList && has_nul(text))
            return fail(argument_error(command, spec.key, nul_in_path(text)));
          items.push_back(text);
        }
        args.set(key, std::move(items));
        break;
      }
      case ArgKind::Json:
        // A present null passes here and is stored, which is why value() allows null.
        if (absent) return missing();
        args.set(key, *member);
        break;
      case ArgKind::OptJson:
        if (absent || null) break;
        args.set(key, *member);
        break;
      case ArgKind::Settings:
        if (absent) return missing();
        if (!member->is_object()) return mismatch("struct Settings");
        args.set(key, *member);
        // Duplicates found by parse_arg_object are carried into Args so that has_duplicate_key and
        // duplicated_keys can report them for this key.
        if (std::find(object.members_with_duplicates.begin(), object.members_with_duplicates.end(),
                      key) != object.members_with_duplicates.end()) {
          auto dup = object.duplicated_keys.find(key);
          args.mark_duplicate(
              key, dup == object.duplicated_keys.end() ? std::vector<std::string>{} : dup->second);
        }
        break;
    }
  }
  return args;
}

}  // namespace cv
