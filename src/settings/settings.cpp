/*
 * Maps the settings record to and from JSON through one table of keys and member pointers, and
 * loads and saves it under the roaming folder. Loading reads the file within a size limit, checks
 * that it is UTF-8, decodes it strictly with a SAX reader seeded from the key defaults, then
 * unprotects the token and cookie; any failure on the way yields the built-in record. Saving
 * creates the folder, removes leftover temporary files of earlier saves, protects the two
 * credentials and then replaces the file. Command arguments go through a separate decoder over an
 * already parsed object that uses the same table and the same kinds.
 */
#include "settings/settings.hpp"

#include <array>

#include "commands/command_args.hpp"
#include "config/context.hpp"
#include "os/atomic_file.hpp"
#include "os/folders.hpp"
#include "os/secret_protect.hpp"
#include "os/whole_file.hpp"
#include "util/utf8.hpp"

namespace cv::settings {
namespace fs = std::filesystem;
namespace {

// One key of the record: its name and its member (a text or a boolean), and whether the text
// names a local path (where a NUL is refused).
struct Field {
  std::string_view key;
  // Exactly one of text and flag is set in each table entry; readers test text first to choose the
  // kind.
  std::string Settings::*text = nullptr;
  bool Settings::*flag = nullptr;
  // Read only by decode_settings_value, which refuses a NUL in such a text.
  bool path = false;
};

// Entry i matches SettingsKey value i, so match_settings_key can cast the index and StrictReader
// can index seen_ by it; a new key goes in both lists at the same position. This order is also the
// key order of the written file.
constexpr std::array<Field, 12> kFields = {{
    {"serverUrl", &Settings::server_url},
    {"token", &Settings::token},
    {"cookie", &Settings::cookie},
    {"email", &Settings::email},
    {"orgId", &Settings::org_id},
    {"userId", &Settings::user_id},
    {"mountPoint", &Settings::mount_point, nullptr, true},
    {"autoMount", nullptr, &Settings::auto_mount},
    {"mountClientPath", &Settings::mount_client_path, nullptr, true},
    {"minimizeToTray", nullptr, &Settings::minimize_to_tray},
    {"downloadDir", &Settings::download_dir, nullptr, true},
    {"askDownloadDir", nullptr, &Settings::ask_download_dir},
}};

// Builds the object in table order, which ordered_json keeps when dumped, so both the file form
// and the compact form list the keys as declared.
ordered_json to_ordered_json(const Settings& s) {
  ordered_json out = ordered_json::object();
  for (const Field& f : kFields) {
    if (f.text)
      out[std::string(f.key)] = s.*f.text;
    else
      out[std::string(f.key)] = s.*f.flag;
  }
  return out;
}

// SAX reader of a settings file. Tracks only the top object's members; values of unknown
// keys are passed over whatever they hold.
class StrictReader final : public nlohmann::json_sax<json> {
 public:
  // Starts from the key defaults, so any key absent from the file keeps its default value.
  explicit StrictReader(Settings defaults) : out_(std::move(defaults)) {}
  // Callable only on an rvalue: the record is moved out once parsing is done.
  Settings take() && { return std::move(out_); }

  // Every scalar callback goes through scalar(); only boolean and string carry an assignment, so a
  // null or a number under a known key is refused there as the wrong kind.
  bool null() override {
    return scalar(Kind::Other, [] {});
  }
  bool boolean(bool v) override {
    return scalar(Kind::Boolean, [&] { out_.*pending_->flag = v; });
  }
  bool number_integer(number_integer_t) override {
    return scalar(Kind::Other, [] {});
  }
  bool number_unsigned(number_unsigned_t) override {
    return scalar(Kind::Other, [] {});
  }
  bool number_float(number_float_t, const string_t&) override {
    return scalar(Kind::Other, [] {});
  }
  // The parser's text is moved into the member, and only when scalar() accepts the kind.
  bool string(string_t& v) override {
    return scalar(Kind::Text, [&] { out_.*pending_->text = std::move(v); });
  }
  // Returning false stops the parse on any binary value.
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(); }
  // An array as the whole document is refused; arrays nested under unknown keys are only counted
  // in depth_.
  bool start_array(std::size_t) override { return depth_ != 0 && open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  // Only member names of the top object count; keys inside nested objects are passed over. For a
  // known key, pending_ points at its table entry until its value arrives.
  bool key(string_t& k) override {
    if (depth_ != 1) return true;
    pending_ = nullptr;
    auto which = match_settings_key(k);
    if (!which) return true;  // unknown: its value is skipped
    auto index = static_cast<size_t>(*which);
    // Returning false ends the parse, so decode_settings_text yields nothing; unknown keys may
    // repeat freely because they return before this check.
    if (seen_[index]) return false;  // a key given twice
    seen_[index] = true;
    pending_ = &kFields[index];
    return true;
  }

  // Returning false aborts the parse on any syntax error.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Kind { Text, Boolean, Other };

  // Shared check of every scalar: refused when it is the whole document, skipped when nested or
  // under an unknown key, accepted only when its kind matches the entry. For example {"autoMount":
  // "yes"} arrives with Kind::Text for a flag entry and fails.
  template <class Assign>
  bool scalar(Kind kind, Assign assign) {
    if (depth_ == 0) return false;  // the file is not an object
    if (depth_ > 1 || !pending_) return true;
    const bool wanted = pending_->text ? kind == Kind::Text : kind == Kind::Boolean;
    if (!wanted) return false;
    assign();
    pending_ = nullptr;
    return true;
  }
  // A container under a known key is refused; under an unknown key it is entered and counted, so
  // everything inside it is skipped by depth.
  bool open() {
    if (depth_ == 1 && pending_) return false;  // a container where a text or boolean belongs
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  Settings out_;
  // Entry whose value is awaited; null before any key and after an unknown one.
  const Field* pending_ = nullptr;
  // One mark per table entry, by SettingsKey index, to catch a key given twice.
  std::array<bool, kFields.size()> seen_{};
  // 0 before the top object, 1 inside it, higher inside nested containers.
  int depth_ = 0;
};

// A credential as stored: unprotected when marked, empty when that fails, else as it is.
std::string clear_credential(const AppHandle& app, std::string stored) {
  // A value without the marker is returned unchanged; a marked value that cannot be unprotected
  // becomes empty instead of failing the load.
  if (!os::has_protected_marker(stored)) return stored;
  return os::unprotect_secret(app.context().identifier, stored).value_or(std::string());
}

Result<std::string> stored_credential(const AppHandle& app, const std::string& clear) {
  // An empty credential is stored empty and unprotected, so loading reads it back unchanged as it
  // carries no marker.
  if (clear.empty()) return std::string();
  return os::protect_secret(app.context().identifier, clear);
}

}  // namespace

// Differs from the key defaults only in the mount point, so a missing file and a file lacking
// mountPoint give different values.
Settings default_settings(const AppHandle& app) {
  Settings s = settings_key_defaults(app);
  s.mount_point = "G:";
  return s;
}

Settings settings_key_defaults(const AppHandle& app) {
  Settings s;
  // Every other member keeps the initializer from Settings.
  s.server_url = app.context().dashboard_url;
  return s;
}

// Linear search over the twelve entries; the matching index is the SettingsKey value.
std::optional<SettingsKey> match_settings_key(std::string_view key) {
  for (size_t i = 0; i < kFields.size(); ++i)
    if (kFields[i].key == key) return static_cast<SettingsKey>(i);
  return std::nullopt;
}

Result<fs::path> settings_path(const AppHandle& app) {
  auto roaming = os::roaming_dir();
  if (!roaming) return fail("設定フォルダを取得できません: " + roaming.error());
  return *roaming / app.context().identifier / "settings.json";
}

std::optional<Settings> decode_settings_text(std::string_view text, const Settings& key_defaults) {
  // The JSON reader would pass over a byte-order mark; the file must not have one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  StrictReader reader(key_defaults);
  // Any false from the reader ends the parse, and the text then yields nothing.
  if (!sax_parse_bounded(text, reader)) return std::nullopt;
  return std::move(reader).take();
}

// Unlike the file reader, this checks types on an already parsed object and reports the cause; a
// repeated key is known only through duplicated_keys, since the parsed object holds one value per
// key, and only known keys among them are refused.
Result<Settings> decode_settings_value(const json& value,
                                       const std::vector<std::string>& duplicated_keys,
                                       const Settings& key_defaults) {
  if (!value.is_object()) return fail(type_mismatch(value, "struct Settings"));
  for (const auto& k : duplicated_keys)
    if (match_settings_key(k)) return fail("duplicate field `" + k + "`");
  // Keys absent from the object keep the values of key_defaults.
  Settings out = key_defaults;
  for (const Field& f : kFields) {
    auto it = value.find(std::string(f.key));
    if (it == value.end()) continue;
    if (f.text) {
      if (!it->is_string()) return fail(type_mismatch(*it, "a string"));
      const auto& text = it->get_ref<const std::string&>();
      // Only path entries refuse an embedded NUL; other texts are copied as they are.
      if (f.path && text.find('\0') != std::string::npos) return fail(nul_in_path(text));
      out.*f.text = text;
    } else {
      if (!it->is_boolean()) return fail(type_mismatch(*it, "a boolean"));
      out.*f.flag = it->get<bool>();
    }
  }
  return out;
}

std::string settings_file_text(const Settings& settings) {
  // Two-space indent, non-ASCII written as it is, and invalid UTF-8 in a value replaced instead of
  // throwing.
  return to_ordered_json(settings).dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string settings_to_json(const Settings& settings) {
  return compact(to_ordered_json(settings));
}

Settings load_settings(const AppHandle& app) {
  auto path = settings_path(app);
  // Each failure on the way (no path, an unreadable or oversized file, invalid UTF-8, a strict
  // decoding failure) gives the built-in record with mountPoint "G:", not the key defaults.
  if (!path) return default_settings(app);
  auto text = os::read_regular_file(*path, kMaxSettingsFileBytes);
  if (!text || !is_valid_utf8(*text)) return default_settings(app);
  auto decoded = decode_settings_text(*text, settings_key_defaults(app));
  if (!decoded) return default_settings(app);
  // Unprotected only after decoding, so the returned record holds clear credentials while the file
  // holds protected ones.
  decoded->token = clear_credential(app, std::move(decoded->token));
  decoded->cookie = clear_credential(app, std::move(decoded->cookie));
  return *std::move(decoded);
}

Status save_settings(const AppHandle& app, const Settings& settings) {
  auto path = settings_path(app);
  if (!path) return std::move(path).take_error();
  if (auto made = os::create_dirs(path->parent_path()); !made)
    return fail("設定フォルダを作成できません: " + made.error());
  os::remove_stale_temp_files(path->parent_path(),
                              os::replacement_naming(*path));  // of killed saves

  // Only this copy receives the protected forms; the caller's record keeps clear credentials.
  Settings stored = settings;
  auto token = stored_credential(app, settings.token);
  // A protection failure returns before anything is written, so the existing file is left as it
  // was.
  if (!token) return fail("設定を保存できません: " + token.error());
  auto cookie = stored_credential(app, settings.cookie);
  if (!cookie) return fail("設定を保存できません: " + cookie.error());
  stored.token = *std::move(token);
  stored.cookie = *std::move(cookie);

  // Written last, after both credentials are protected.
  if (auto written = os::replace_file_atomically(*path, settings_file_text(stored)); !written)
    return fail("設定を保存できません: " + written.error());
  return ok_status();
}

}  // namespace cv::settings
