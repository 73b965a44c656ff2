// Transfers: the single-request upload, chunked uploads (chunks, then a finalize that joins
// them after checking their count), and downloads of files and of folders as ZIP archives.
#include "decimal.hpp"
#include "multipart_body.hpp"
#include "routes.hpp"
#include "zip_writer.hpp"

namespace cv::testsvc {
namespace {

// A part of the multipart form, by name.
const httplib::MultipartFormData* part(const Call& call, const std::string& name) {
  // Returns a pointer into the request's own part map, valid only while the request lives; null
  // lets callers fold a missing part into a 400.
  auto it = call.req.files.find(name);
  return it == call.req.files.end() ? nullptr : &it->second;
}

// Why the form's parts are not exactly these, in this order; "" when they are.
std::string order_problem(const Call& call, const std::vector<std::string>& expected) {
  // The comparison is exact, so an extra, missing or swapped part fails. For example, parts path,
  // files against path, on_conflict, dedup, files give "test service: the form's parts are path
  // files, expected path on_conflict dedup files".
  std::vector<std::string> got = part_order(call.req);
  if (got == expected) return {};
  std::string text = "test service: the form's parts are";
  for (const auto& name : got) text += " " + name;
  text += ", expected";
  for (const auto& name : expected) text += " " + name;
  return text;
}

// The texts of the named parts; none when one is missing.
std::optional<std::vector<std::string>> text_parts(const Call& call,
                                                   std::initializer_list<const char*> names) {
  // Values come back in the order of `names`, so callers index them by position: (*texts)[0] is
  // the first name given.
  std::vector<std::string> out;
  for (const char* name : names) {
    const auto* p = part(call, name);
    if (!p) return std::nullopt;
    out.push_back(p->content);
  }
  return out;
}

// Stores a file's bytes under a folder that must exist; a folder of that name is never replaced.
Reply store_file(Account& a, const std::string& folder, const std::string& name, Bytes bytes) {
  // Rejects names that would leave or split the folder: "a/b" or ".." gets 400 before the account
  // is touched.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return error_reply(400, "ファイル名が不正です");
  // Three cases end in 404: resolve finds no path, the path names nothing, or it names a file.
  auto parent = a.resolve(folder);
  const Node* dir = parent ? a.find(*parent) : nullptr;
  if (!dir || !dir->folder) return error_reply(404, "フォルダが見つかりません");
  const std::string target = *parent + "/" + name;
  // An existing file at the target is replaced without complaint below; only a folder blocks the
  // write.
  if (const Node* n = a.find(target); n && n->folder)
    return error_reply(409, "同じ名前のフォルダが既に存在します");
  // Taken before bytes is moved into the node.
  const uint64_t size = bytes.size();
  a.nodes[target] = Node{false, std::move(bytes), now_stamp()};
  return json_reply({{"ok", true}, {"path", target}, {"size", size}});
}

Reply upload(Call& call) {
  // Only on_conflict=overwrite and dedup=0 are accepted; any other value is 400 even when the
  // parts are in order.
  if (auto problem = order_problem(call, {"path", "on_conflict", "dedup", "files"});
      !problem.empty())
    return error_reply(400, problem);
  auto texts = text_parts(call, {"path", "on_conflict", "dedup"});
  const auto* file = part(call, "files");
  if (!texts || !file) return error_reply(400, "パラメータが不正です");
  const std::string& folder = (*texts)[0];
  if ((*texts)[1] != "overwrite" || (*texts)[2] != "0")
    return error_reply(400, "パラメータが不正です");
  return call.store.with_account(call.account_id, [&](Account& a) {
    return store_file(a, folder, file->filename, file->content);
  });
}

Reply upload_chunk(Call& call) {
  if (auto problem = order_problem(call, {"path", "upload_id", "index", "total", "file"});
      !problem.empty())
    return error_reply(400, problem);
  auto texts = text_parts(call, {"path", "upload_id", "index", "total"});
  const auto* file = part(call, "file");
  // A file part without a filename counts as missing.
  if (!texts || !file || file->filename.empty()) return error_reply(400, "パラメータが不正です");
  const std::string& path = (*texts)[0];
  const std::string& id = (*texts)[1];
  auto index = decimal((*texts)[2]);
  auto total = decimal((*texts)[3]);
  // index is zero-based and must lie below total: with total 3, the indexes 0, 1 and 2 pass and 3
  // is rejected; total 0 is rejected outright.
  if (id.empty() || !index || !total || *total == 0 || *index >= *total)
    return error_reply(400, "パラメータが不正です");
  return call.store.with_account(call.account_id, [&](Account& a) {
    // The first chunk under an id creates the record and fixes its path and total; later chunks
    // must repeat both exactly.
    auto [it, fresh] = a.uploads.try_emplace(id);
    ChunkedUpload& u = it->second;
    if (fresh) {
      u.upload_id = id;
      u.path = path;
      u.total = *total;
    } else if (u.path != path || u.total != *total) {
      return error_reply(400, "アップロード ID の内容が一致しません");
    }
    // A repeated index is 409, and the bytes that came first are kept.
    if (u.chunks.contains(*index)) return error_reply(409, "同じチャンクが既に届いています");
    u.chunks.emplace(*index, file->content);
    // arrival records the order the chunks came in; chunks itself is keyed and iterated by index.
    u.arrival.push_back(*index);
    return json_reply({{"ok", true}});
  });
}

Reply upload_finalize(Call& call) {
  if (auto problem = order_problem(call, {"path", "upload_id", "total"}); !problem.empty())
    return error_reply(400, problem);
  auto texts = text_parts(call, {"path", "upload_id", "total"});
  if (!texts) return error_reply(400, "パラメータが不正です");
  const std::string& path = (*texts)[0];
  auto total = decimal((*texts)[2]);
  if (!total) return error_reply(400, "パラメータが不正です");
  return call.store.with_account(call.account_id, [&](Account& a) {
    auto it = a.uploads.find((*texts)[1]);
    if (it == a.uploads.end()) return error_reply(404, "アップロードが見つかりません");
    ChunkedUpload& u = it->second;
    // The finalize must name the same path and total that the chunks recorded.
    if (u.path != path || u.total != *total)
      return error_reply(400, "アップロード ID の内容が一致しません");
    // Indexes are distinct and below total, so holding total chunks means every index from 0 to
    // total-1 is present.
    if (u.chunks.size() != u.total) return error_reply(400, "チャンクが揃っていません");
    size_t size = 0;
    // Summing the sizes first lets joined be allocated once.
    for (const auto& [i, c] : u.chunks) size += c.size();
    std::string joined;
    joined.reserve(size);
    for (auto& [i, c] : u.chunks) {  // in index order
      joined += c;
      // Each chunk's storage is released as soon as it is copied, so memory stays near one copy of
      // the file plus the chunks not yet joined.
      std::string().swap(c);
    }
    // Splits at the last '/': "docs/a.txt" gives folder "docs" and name "a.txt"; "a.txt" gives
    // folder "" and name "a.txt".
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The record moves to finalized_uploads whatever store_file answered, so the id is used up
    // either way; a second finalize under it gets 404.
    Reply reply = store_file(a, folder, name, std::move(joined));
    u.chunks.clear();
    a.finalized_uploads.push_back(std::move(u));
    a.uploads.erase(it);
    return reply;
  });
}

// The archive of a folder: its sub-folders and files below it, by their paths inside it.
std::string folder_zip(const Account& a, const std::string& folder, uint64_t& count) {
  // lower_bound on folder+"/" reaches the first path inside the folder, and the ordered map keeps
  // everything inside contiguous until a path lacks the prefix. The folder itself is not an entry.
  std::vector<ZipEntry> entries;
  const std::string prefix = folder + "/";
  for (auto it = a.nodes.lower_bound(prefix); it != a.nodes.end() && it->first.starts_with(prefix);
       ++it) {
    std::string name = it->first.substr(prefix.size());
    // A sub-folder "docs/x" of "docs" becomes the entry "x/" with no data.
    if (it->second.folder)
      entries.push_back({name + "/", {}});
    else
      entries.push_back({std::move(name), it->second.content.str()});
  }
  // The count includes folder entries as well as files.
  count = entries.size();
  return build_stored_zip(entries);
}

Reply download(Call& call) {
  const std::string path = *call.query("path");
  // type=folder selects the ZIP branch; any other type, or none, means a file.
  const bool folder = call.query("type") == "folder";
  // check=1 asks only whether the folder exists and how big its ZIP would be; the archive is still
  // built to measure its size.
  const bool check = call.query("check") == "1";
  return call.store.with_account(call.account_id, [&](Account& a) {
    auto full = a.resolve(path);
    const Node* node = full ? a.find(*full) : nullptr;
    if (!folder) {
      if (!node) return error_reply(404, "ファイルが見つかりません");
      if (node->folder) return error_reply(400, "ファイルではありません");
      Reply r{200, {}, "application/octet-stream"};
      r.shared_body = node->content.shared();
      return r;
    }
    if (!node || !node->folder) {
      // With check, a missing folder is a JSON answer with ok false instead of an error reply.
      if (check) return json_reply({{"ok", false}, {"error", "フォルダが見つかりません"}});
      return error_reply(404, "フォルダが見つかりません");
    }
    uint64_t count = 0;
    std::string zip = folder_zip(a, *full, count);
    if (check) return json_reply({{"ok", true}, {"count", count}, {"size", zip.size()}});
    Reply r{200, {}, "application/zip"};
    r.shared_body = std::make_shared<const std::string>(std::move(zip));
    return r;
  });
}

}  // namespace

void add_transfer_routes(Router& router) {
  router.add({"POST", "/api/upload", false, BodyKind::Multipart, {}, upload});
  router.add({"POST", "/api/upload-chunk", false, BodyKind::Multipart, {}, upload_chunk});
  router.add({"POST", "/api/upload-finalize", false, BodyKind::Multipart, {}, upload_finalize});
  router.add({"GET", "/api/download", false, BodyKind::None, {"path"}, download});
}

}  // namespace cv::testsvc
