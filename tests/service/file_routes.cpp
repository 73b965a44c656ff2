// The remote folder tree: list, search, create a folder, rename, delete into the trash.
#include <algorithm>

#include "routes.hpp"

namespace cv::testsvc {
namespace {

// Caps how many entries a search returns. Counting goes on past it: 130 matches give 100 entries,
// "total" 130 and "truncated" true.
constexpr size_t kSearchLimit = 100;

// Points into `body`, so the pointer is valid only while that JSON lives. A missing member and a
// non-string one (a number, say) both give nullptr, which callers answer as a bad parameter.
const std::string* text_member(const json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// Only the ASCII letters A–Z change; every other byte, including UTF-8 multibyte names, passes
// through untouched, so search ignores case for ASCII letters only.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Why a name cannot be used, or "" when it can.
std::string name_problem(std::string_view name, std::string_view what) {
  // An empty name, or one of only spaces and tabs, is refused; a name such as " a " with other
  // characters passes as it is.
  if (name.find_first_not_of(" \t") == std::string_view::npos)
    return std::string(what) + "を入力してください";
  // "." and ".." and any slash or backslash are refused, so parent + "/" + name always names one
  // new entry directly inside the parent.
  if (name == "." || name == ".." || name.find_first_of("/\\") != std::string_view::npos)
    return std::string(what) + "に使用できない文字が含まれています";
  return {};
}

// Keeps the text before the last '/': "/a/b" gives "/a" and "/a" gives "". A path without '/'
// comes back whole, since substr(0, npos) takes everything.
std::string parent_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

Reply list(Call& call) {
  const std::string path = *call.query("path");
  return call.store.with_account(call.account_id, [&](Account& a) {
    // A path that does not resolve and a resolved path with no node both answer 404.
    auto full = a.resolve(path);
    const Node* node = full ? a.find(*full) : nullptr;
    if (!node) return error_reply(404, "フォルダが見つかりません");
    if (!node->folder) return error_reply(400, "フォルダではありません");
    // Written entry by entry, the same text as the whole object compacted: a folder of 100,000
    // entries never holds its whole listing as a JSON value.
    std::string folders, files;
    // Folders and files go into separate arrays, each in the order children() yields them; no
    // entry is emitted before its JSON is compacted.
    for (const auto& [p, n] : a.children(*full)) {
      std::string& out = n->folder ? folders : files;
      if (!out.empty()) out += ',';
      out += compact(a.entry(*p, *n));
    }
    // The keys are written in alphabetical order (files, folders, path), the order a compacted
    // object's keys take.
    return Reply{200, "{\"files\":[" + files + "],\"folders\":[" + folders +
                          "],\"path\":" + compact(json(*full)) + "}"};
  });
}

// An empty query matches nothing rather than everything and answers empty lists with total 0; the
// root is never a match.
Reply search(Call& call) {
  const std::string needle = ascii_lower(*call.query("q"));
  return call.store.with_account(call.account_id, [&](Account& a) {
    json folders = json::array(), files = json::array();
    size_t total = 0;
    if (!needle.empty()) {
      for (const auto& [p, n] : a.nodes) {
        if (p == a.root || ascii_lower(base_name(p)).find(needle) == std::string::npos) continue;
        // Entries are kept for the first 100 matches in the iteration order of a.nodes; later
        // matches only raise the count.
        if (++total <= kSearchLimit) (n.folder ? folders : files).push_back(a.entry(p, n));
      }
    }
    return json_reply({{"folders", std::move(folders)},
                       {"files", std::move(files)},
                       {"total", total},
                       {"truncated", total > kSearchLimit}});
  });
}

Reply mkdir(Call& call) {
  const std::string* name = text_member(call.body, "name");
  const std::string* path = text_member(call.body, "path");
  if (!name || !path) return error_reply(400, "パラメータが不正です");
  if (std::string problem = name_problem(*name, "フォルダ名"); !problem.empty())
    return error_reply(400, problem);
  return call.store.with_account(call.account_id, [&](Account& a) {
    // The parent must resolve, but it need not exist yet.
    auto parent = a.resolve(*path);
    if (!parent) return error_reply(404, "フォルダが見つかりません");
    // Missing folders above are made too, as an upload of nested folders needs.
    for (std::string p = *parent; p.size() >= a.root.size(); p = parent_of(p)) {
      if (const Node* n = a.find(p); n && !n->folder)
        return error_reply(400, "フォルダではありません");
      if (p == a.root) break;
    }
    const std::string target = *parent + "/" + *name;
    // Any existing node at the target, folder or file, answers 409.
    if (a.find(target)) return error_reply(409, "同じ名前の項目が既に存在します");
    a.make_folders(target, now_stamp());
    return json_reply({{"ok", true}, {"path", target}});
  });
}

// The item a rename or delete names, checked against its "type"; or the error reply.
struct Target {
  // The resolved full path; empty when `error` is set.
  std::string path;
  std::optional<Reply> error;
};

// Checks run in order: missing or non-string path/type gives 400, an unknown item 404, the root
// 400 (with `verb` in the message), then `type` must be exactly "folder" or "file" to match the
// node.
Target find_item(const Account& a, const json& body, std::string_view verb) {
  const std::string* path = text_member(body, "path");
  const std::string* type = text_member(body, "type");
  if (!path || !type) return {{}, error_reply(400, "パラメータが不正です")};
  auto full = a.resolve(*path);
  const Node* node = full ? a.find(*full) : nullptr;
  if (!node) return {{}, error_reply(404, "項目が見つかりません")};
  if (*full == a.root)
    return {{}, error_reply(400, "ルートフォルダは" + std::string(verb) + "できません")};
  if (*type != (node->folder ? "folder" : "file"))
    return {{}, error_reply(400, "種類が一致しません")};
  return {*full, std::nullopt};
}

// `new_name` is required before the account is locked, but it is validated only after the item is
// found, so a missing item reports 404 before a bad name does.
Reply rename(Call& call) {
  const std::string* new_name = text_member(call.body, "new_name");
  if (!new_name) return error_reply(400, "パラメータが不正です");
  return call.store.with_account(call.account_id, [&](Account& a) {
    Target item = find_item(a, call.body, "変更");
    if (item.error) return *item.error;
    if (std::string problem = name_problem(*new_name, "名前"); !problem.empty())
      return error_reply(400, problem);
    const std::string target = parent_of(item.path) + "/" + *new_name;
    // Renaming to the current name succeeds without touching the tree; otherwise an existing
    // target answers 409, and move_subtree carries everything under the item along.
    if (target != item.path) {
      if (a.find(target)) return error_reply(409, "同じ名前の項目が既に存在します");
      a.move_subtree(item.path, target);
    }
    return json_reply({{"ok", true}, {"path", target}});
  });
}

Reply remove(Call& call) {
  // A "size" member is optional, but when present it must be an unsigned JSON number.
  if (auto size = call.body.find("size"); size != call.body.end() && !size->is_number_unsigned())
    return error_reply(400, "パラメータが不正です");
  return call.store.with_account(call.account_id, [&](Account& a) {
    Target item = find_item(a, call.body, "削除");
    if (item.error) return *item.error;
    // The folder flag and the size are read before take_subtree removes the nodes, since after it
    // find(item.path) would no longer see the item. Ids come from a per-account counter that rises
    // with each delete.
    TrashItem t;
    t.id = std::to_string(a.next_trash_id++);
    t.original_path = item.path;
    t.folder = a.find(item.path)->folder;
    t.size = a.subtree_size(item.path);
    t.deleted_at = now_stamp();
    t.nodes = a.take_subtree(item.path);
    a.trash.push_back(std::move(t));
    return json_reply({{"ok", true}});
  });
}

}  // namespace

// list and search read query parameters; the other three read JSON bodies.
void add_file_routes(Router& router) {
  router.add({"GET", "/api/list", false, BodyKind::None, {"path"}, list});
  router.add({"GET", "/api/search", false, BodyKind::None, {"q"}, search});
  router.add({"POST", "/api/mkdir", false, BodyKind::Json, {}, mkdir});
  router.add({"POST", "/api/rename", false, BodyKind::Json, {}, rename});
  router.add({"POST", "/api/delete", false, BodyKind::Json, {}, remove});
}

}  // namespace cv::testsvc
