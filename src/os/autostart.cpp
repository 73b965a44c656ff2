/*
 * Writes, removes and checks an XDG autostart desktop entry in the autostart folder of the roaming
 * directory. enable_autostart renders the entry and replaces the file atomically, and
 * disable_autostart unlinks it. autostart_enabled reads the file back and takes Exec and Hidden
 * from the [Desktop Entry] group. It then undoes the two escaping layers in reverse order
 * (string-value escapes, then Exec quoting) and compares the first argument with the program path.
 * desktop_exec_argument and first_exec_argument must stay inverses, or a written entry stops being
 * recognised.
 */
#include "os/autostart.hpp"

#include <errno.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "os/atomic_file.hpp"
#include "os/folders.hpp"
#include "os/sys_error.hpp"
#include "os/whole_file.hpp"

namespace cv::os {
namespace fs = std::filesystem;
namespace {

// Any of these characters in an Exec argument forces quotes around it; an empty argument is quoted
// too.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
constexpr std::string_view kGroup = "[Desktop Entry]";

// The string-value escapes of a key's value: \s \n \t \r \\.
std::string escape_value(std::string_view text) {
  // Only backslash, newline, tab and carriage return are escaped, so spaces pass unchanged; for
  // example a\b becomes a\\b.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string unescape_value(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    switch (char c = text[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The first argument of an unescaped Exec value, its quoting and %% undone; nothing when the
// quoting is broken.
std::optional<std::string> first_exec_argument(std::string_view exec) {
  std::string arg;
  size_t i = 0;
  while (i < exec.size() && exec[i] == ' ') ++i;
  // In the quoted form a backslash takes the next character literally and %% becomes %, so "/a
  // b/%%x" gives /a b/%x.
  if (i < exec.size() && exec[i] == '"') {
    for (++i; i < exec.size(); ++i) {
      char c = exec[i];
      if (c == '"') return arg;
      if (c == '\\' && i + 1 < exec.size()) c = exec[++i];
      if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') ++i;
      arg += c;
    }
    // The closing quote never came, so the quoting is broken.
    return std::nullopt;
  }
  // Unquoted, the word ends at the first space and backslashes are kept as they are.
  for (; i < exec.size() && exec[i] != ' '; ++i) {
    if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%') ++i;
    arg += exec[i];
  }
  return arg;
}

struct EntryKeys {
  std::optional<std::string> exec;
  bool hidden = false;
};

// The Exec and Hidden keys of the [Desktop Entry] group; localised keys are other keys.
EntryKeys read_entry(std::string_view text) {
  EntryKeys keys;
  bool in_group = false;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // When the last line has no newline, the whole rest is consumed, so the loop ends.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other group header stops key reading until [Desktop Entry] appears again.
      in_group = line == kGroup;
      continue;
    }
    if (!in_group) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    std::string_view value = line.substr(eq + 1);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // A repeated key overwrites the earlier one, so the last Exec wins.
    if (key == "Exec") keys.exec = unescape_value(value);
    // Only the exact value true hides the entry; True or 1 does not.
    if (key == "Hidden") keys.hidden = value == "true";
  }
  return keys;
}

}  // namespace

Result<fs::path> autostart_entry_path(std::string_view identifier) {
  auto config = roaming_dir();
  if (!config) return std::move(config).take_error();
  // For example, XDG_CONFIG_HOME=/c and identifier app give /c/autostart/app.desktop.
  return *config / "autostart" / (std::string(identifier) + ".desktop");
}

std::string desktop_exec_argument(std::string_view argument) {
  std::string quoted;
  // Trace for /a\b: the backslash is reserved, so quotes are needed. Inside the quotes it becomes
  // /a\\b, and escape_value doubles each backslash again, giving "/a\\\\b".
  bool needs_quotes = argument.empty();
  for (char c : argument) {
    if (kReserved.find(c) != std::string_view::npos) needs_quotes = true;
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // A literal % is doubled so it is not read as a field code, for example 50% becomes 50%%.
    if (c == '%') quoted += '%';
    quoted += c;
  }
  if (needs_quotes) quoted = '"' + quoted + '"';
  return escape_value(quoted);
}

std::string autostart_entry_text(std::string_view name, const fs::path& program) {
  std::string text(kGroup);
  text += "\nType=Application\nVersion=1.0\nName=";
  text += escape_value(name);
  text += "\nExec=";
  text += desktop_exec_argument(program.string());
  text += "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return text;
}

Status enable_autostart(std::string_view identifier, std::string_view name,
                        const fs::path& program) {
  auto path = autostart_entry_path(identifier);
  if (!path) return std::move(path).take_error();
  // The autostart folder is made first, with any new folder at 0700, so the replacement has a
  // folder to land in.
  if (auto st = create_dirs(path->parent_path()); !st) return st;
  // The entry file itself is 0644.
  return replace_file_atomically(*path, autostart_entry_text(name, program), 0644);
}

Status disable_autostart(std::string_view identifier) {
  auto path = autostart_entry_path(identifier);
  if (!path) return std::move(path).take_error();
  // ENOENT counts as success, so disabling an entry that is already gone does not fail.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return fail(system_error_text(errno));
  return ok_status();
}

bool autostart_enabled(std::string_view identifier, const fs::path& program) {
  auto path = autostart_entry_path(identifier);
  // Any failure to locate or read the entry reads as not enabled rather than as an error.
  if (!path) return false;
  auto text = read_regular_file(*path);
  if (!text) return false;
  EntryKeys keys = read_entry(*text);
  if (keys.hidden || !keys.exec) return false;
  auto first = first_exec_argument(*keys.exec);
  // Paths are compared without resolving links, so an Exec naming a link to the same file does not
  // match.
  return first && fs::path(*first) == program;
}

}  // namespace cv::os
