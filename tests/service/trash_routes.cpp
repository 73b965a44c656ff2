// The trash: items stay for the retention time, then go for good; they are listed, counted,
// restored one by one or all at once, deleted for good or emptied. Emptying and deleting a
// folder for good also run as background jobs, which take one step per item and report their
// progress when polled.
#include <algorithm>
#include <variant>

#include "body_fields.hpp"
#include "routes.hpp"

namespace cv::testsvc {
namespace {

const char* type_of(const TrashItem& t) { return t.folder ? "folder" : "file"; }

// Runs fn(Account&) once the retention and the running jobs have been brought up to date.
template <class F>
Reply with_trash(Call& call, F&& fn) {
  // Read before with_account. Inside it, expired items are dropped and jobs advanced before fn
  // runs, so every handler answers from up-to-date state.
  const int retention = call.store.trash_retention_hours();
  const auto step = call.store.job_step();
  return call.store.with_account(call.account_id, [&](Account& a) {
    a.drop_expired_trash(retention);
    a.advance_jobs(step);
    return fn(a, retention);
  });
}

// The latest trash item deleted from `path`.
std::vector<TrashItem>::iterator find_item(Account& a, std::string_view path) {
  // Searches from the back, so the latest deletion wins when one path was trashed several times.
  // std::next(it).base() gives the forward iterator to the same element.
  auto it = std::find_if(a.trash.rbegin(), a.trash.rend(),
                         [&](const TrashItem& t) { return t.original_path == path; });
  return it == a.trash.rend() ? a.trash.end() : std::next(it).base();
}

// Puts the item back where it was; false when something has taken its place.
bool restore_item(Account& a, std::vector<TrashItem>::iterator item) {
  // Any node at the original path, file or folder, blocks the restore.
  if (a.find(item->original_path)) return false;
  const std::string& path = item->original_path;
  // Missing parent folders are made first; for "a/b/c.txt" that is "a/b".
  a.make_folders(path.substr(0, path.rfind('/')), now_stamp());
  // Each stored node goes back under its saved path; the item is erased last, which invalidates
  // the iterator.
  for (auto& [p, node] : item->nodes) a.nodes[p] = std::move(node);
  a.trash.erase(item);
  return true;
}

Reply list(Call& call) {
  return with_trash(call, [](Account& a, int retention) {
    json entries = json::array();
    for (const TrashItem& t : a.trash)
      entries.push_back(
          {{"deleted_at", t.deleted_at},
           {"id", t.id},
           {"name", std::string(base_name(t.original_path))},
           {"path", t.original_path},
           {"remaining_seconds", std::max<int64_t>(0, a.remaining_seconds(t, retention))},
           {"size", t.size},
           {"type", type_of(t)}});
    return json_reply({{"entries", std::move(entries)}, {"retention_hours", retention}});
  });
}

Reply count(Call& call) {
  return with_trash(call, [](Account& a, int) { return json_reply({{"count", a.trash.size()}}); });
}

Reply restore(Call& call) {
  const std::string* path = text_field(call.body, "path");
  if (!path) return error_reply(400, "パラメータが不正です");
  return with_trash(call, [&](Account& a, int) {
    auto item = find_item(a, *path);
    if (item == a.trash.end()) return error_reply(404, "ゴミ箱に見つかりません");
    if (!restore_item(a, item)) return error_reply(409, "同じ名前の項目が既に存在します");
    return json_reply({{"ok", true}, {"path", *path}});
  });
}

Reply restore_all(Call& call) {
  return with_trash(call, [](Account& a, int) {
    uint64_t restored = 0;
    // i advances only when a restore fails, because a success erases the item at i and the next
    // one slides into place. With [A blocked, B]: A fails, i becomes 1; B is restored, the size
    // drops to 1 and the loop ends with count 1.
    for (size_t i = 0; i < a.trash.size();) {
      if (restore_item(a, a.trash.begin() + static_cast<std::ptrdiff_t>(i)))
        ++restored;
      else
        ++i;
    }
    return json_reply({{"count", restored}, {"ok", true}});
  });
}

Reply empty(Call& call) {
  return with_trash(call, [](Account& a, int) {
    const size_t removed = a.trash.size();
    // Everything goes at once here, unlike the trash_empty job, which works in steps.
    a.trash.clear();
    return json_reply({{"count", removed}, {"ok", true}});
  });
}

Reply permanent(Call& call) {
  const std::string* path = text_field(call.body, "path");
  const std::string* type = text_field(call.body, "type");
  if (!path || !type) return error_reply(400, "パラメータが不正です");
  return with_trash(call, [&](Account& a, int) {
    auto item = find_item(a, *path);
    if (item == a.trash.end()) return error_reply(404, "ゴミ箱に見つかりません");
    // The type sent must match the trashed item: "file" for a folder item is 400.
    if (*type != type_of(*item)) return error_reply(400, "種類が一致しません");
    a.trash.erase(item);
    return json_reply({{"ok", true}});
  });
}

// The trash items a job works on, or the error reply.
std::variant<std::vector<std::string>, Reply> job_targets(Account& a, const json& body,
                                                          const std::string& kind) {
  // trash_empty takes the ids present at creation; items trashed later are not part of the job.
  std::vector<std::string> ids;
  if (kind == "trash_empty") {
    for (const TrashItem& t : a.trash) ids.push_back(t.id);
    return ids;
  }
  if (kind != "trash_purge") return error_reply(400, "不明なジョブの種類です");
  auto items = body.find("items");
  if (items == body.end() || !items->is_array() || items->empty())
    return error_reply(400, "パラメータが不正です");
  // The first bad entry fails the whole request, so no job is queued with only part of its
  // targets.
  for (const auto& entry : *items) {
    const std::string* path = text_field(entry, "path");
    const std::string* type = text_field(entry, "type");
    if (!path || !type) return error_reply(400, "パラメータが不正です");
    auto item = find_item(a, *path);
    if (item == a.trash.end() || *type != type_of(*item))
      return error_reply(404, "ゴミ箱に見つかりません");
    ids.push_back(item->id);
  }
  return ids;
}

Reply create_job(Call& call) {
  const std::string* kind = text_field(call.body, "kind");
  if (!kind) return error_reply(400, "パラメータが不正です");
  return with_trash(call, [&](Account& a, int) {
    auto targets = job_targets(a, call.body, *kind);
    if (auto* error = std::get_if<Reply>(&targets)) return *error;
    Job job;
    // Ids count up per account from next_job_id.
    job.id = "job-" + std::to_string(a.next_job_id++);
    job.kind = *kind;
    job.targets = std::get<std::vector<std::string>>(std::move(targets));
    job.started = std::chrono::steady_clock::now();
    // A copy goes into the list, so job is still whole for the reply below.
    a.jobs.push_back(job);
    return json_reply({{"job", job.to_json()}});
  });
}

Reply get_job(Call& call) {
  const std::string& target = call.req.target;
  // The id is what follows "/api/jobs/" once any query is cut off: "/api/jobs/job-3?x=1" gives
  // "job-3".
  const std::string id =
      target.substr(0, target.find('?')).substr(std::string_view("/api/jobs/").size());
  return with_trash(call, [&](Account& a, int) {
    for (const Job& job : a.jobs)
      if (job.id == id) return json_reply({{"job", job.to_json()}});
    return error_reply(404, "ジョブが見つかりません");
  });
}

}  // namespace

void add_trash_routes(Router& router) {
  router.add({"GET", "/trash/api", false, BodyKind::None, {}, list});
  router.add({"GET", "/trash/api/count", false, BodyKind::None, {}, count});
  router.add({"POST", "/trash/api/restore", false, BodyKind::Json, {}, restore});
  router.add({"POST", "/trash/api/restore-all", false, BodyKind::None, {}, restore_all});
  router.add({"POST", "/trash/api/empty", false, BodyKind::None, {}, empty});
  router.add({"POST", "/trash/api/permanent", false, BodyKind::Json, {}, permanent});
  router.add({"POST", "/api/jobs", false, BodyKind::Json, {}, create_job});
  router.add({"GET", "/api/jobs/", true, BodyKind::None, {}, get_job});
}

}  // namespace cv::testsvc
