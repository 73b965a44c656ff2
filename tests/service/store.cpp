/*
 * Keeps each account's files as a sorted map from full path to Node under a root such as
 * "/users/1", with the Store behind one mutex. Because keys are sorted, a subtree is the key range
 * from "path/" up to "path0", which children, subtree_size and take_subtree all read. Client paths
 * go through Account::resolve, which refuses dot segments, doubled slashes and anything outside
 * the root. The later part keeps sign-in state (tokens, sessions, pending second factors that
 * expire), trash retention measured from text stamps, and jobs that remove one trash target per
 * elapsed step.
 */
#include "store.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <stdexcept>

namespace cv::testsvc {
namespace {

// "/a//" becomes "/a", and "/" becomes "".
std::string trim_slashes_right(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// Empty segments, from a leading slash or "//", are not dot segments; "/a/.." is one.
bool has_dot_segment(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "." || part == "..") return true;
    start = end + 1;
  }
  return false;
}

// The first key of a tree below `path` ("path/") and the end of that range ("path0").
std::string below_begin(std::string_view path) { return std::string(path) + "/"; }
// Example for "/u/a": "/u/a/x" lies inside the range, "/u/a.txt" sorts before "/u/a/" since '.'
// comes before '/', and "/u/ab" sorts after "/u/a0".
std::string below_end(std::string_view path) { return std::string(path) + "0"; }  // '0' follows '/'

// Four 32-bit draws as eight hex digits each make 32 characters. The static device is shared by
// every caller, hence the mutex.
std::string random_secret() {
  static std::mutex mu;
  static std::random_device device;
  std::scoped_lock lock(mu);
  std::string out;
  for (int i = 0; i < 4; ++i) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(device()));
    out += buf;
  }
  return out;
}

}  // namespace

std::string now_stamp() { return stamp_of(std::chrono::system_clock::now()); }

// UTC at whole seconds; the 20-character result fits the buffer.
std::string stamp_of(std::chrono::system_clock::time_point time) {
  std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string_view base_name(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Client paths are full paths that include the root. With root "/users/1": "/users/1/a/" answers
// "/users/1/a", "" answers the root, and "/users/10" is refused because it neither equals the root
// nor begins with "/users/1/".
std::optional<std::string> Account::resolve(std::string_view client_path) const {
  std::string p = trim_slashes_right(client_path);
  if (p.empty()) return root;
  if (p.front() != '/') p.insert(p.begin(), '/');
  // The tests run after the leading slash is added, so "a/../b" is refused like "/a/../b".
  if (has_dot_segment(p) || p.find("//") != std::string::npos) return std::nullopt;
  if (p == root || p.starts_with(root + "/")) return p;
  return std::nullopt;
}

const Node* Account::find(std::string_view full_path) const {
  auto it = nodes.find(full_path);
  return it == nodes.end() ? nullptr : &it->second;
}

std::vector<std::pair<const std::string*, const Node*>> Account::children(
    std::string_view folder) const {
  std::vector<std::pair<const std::string*, const Node*>> out;
  const std::string first = below_begin(folder);
  // The range holds every descendant; the '/' test below keeps only direct children.
  auto end = nodes.lower_bound(below_end(folder));
  for (auto it = nodes.lower_bound(first); it != end; ++it) {
    std::string_view rest = std::string_view(it->first).substr(first.size());
    if (rest.find('/') != std::string_view::npos) continue;
    out.emplace_back(&it->first, &it->second);
  }
  return out;
}

uint64_t Account::subtree_size(std::string_view path) const {
  uint64_t total = 0;
  // A file answers its own size; a folder, or a path with no node, answers the sum of the files in
  // its range, 0 when there are none.
  if (const Node* n = find(path); n && !n->folder) return n->content.size();
  auto end = nodes.lower_bound(below_end(path));
  for (auto it = nodes.lower_bound(below_begin(path)); it != end; ++it)
    if (!it->second.folder) total += it->second.content.size();
  return total;
}

uint64_t Account::used_bytes() const { return subtree_size(root); }

json Account::entry(const std::string& path, const Node& node) const {
  json e = {{"name", std::string(base_name(path))},
            {"path", path},
            {"type", node.folder ? "folder" : "file"},
            {"size", subtree_size(path)},
            {"last_modified", node.last_modified}};
  if (node.folder) {
    auto kids = children(path);
    e["empty"] = kids.empty();
    // The counts are present only for a folder with children.
    if (!kids.empty()) {
      uint64_t files = 0, folders = 0;
      // The conditional picks which counter to increment.
      for (const auto& [p, n] : kids) ++(n->folder ? folders : files);
      e["file_count"] = files;
      e["folder_count"] = folders;
    }
  }
  return e;
}

void Account::make_folders(const std::string& full_path, const std::string& stamp) {
  // Scans from the end of the root, so full_path must start with it. For root "/users/1" and
  // "/users/1/a/b", it makes "/users/1/a" and then "/users/1/a/b" itself when missing. Existing
  // nodes keep their stamps.
  for (size_t pos = root.size(); pos != std::string::npos;) {
    pos = full_path.find('/', pos + 1);
    std::string prefix = full_path.substr(0, pos);
    if (!nodes.contains(prefix)) nodes[prefix] = Node{true, {}, stamp};
  }
}

void Account::move_subtree(const std::string& from, const std::string& to) {
  Tree moved = take_subtree(from);
  // Example: from "/r/a" to "/r/b" moves "/r/a/x" to "/r/b/x"; a node already at the destination
  // is overwritten.
  for (auto& [path, node] : moved) nodes[to + path.substr(from.size())] = std::move(node);
}

Tree Account::take_subtree(const std::string& path) {
  Tree out;
  // extract and insert move the map nodes themselves, not their contents.
  if (auto it = nodes.find(path); it != nodes.end()) out.insert(nodes.extract(it));
  auto it = nodes.lower_bound(below_begin(path));
  const std::string end = below_end(path);
  while (it != nodes.end() && it->first < end) out.insert(nodes.extract(it++));
  return out;
}

std::string Store::add_account(const AccountSpec& spec) {
  std::scoped_lock lock(mu_);
  Account a;
  // An empty id takes the counter; an id already taken, including a counter value, throws below.
  a.id = spec.id.empty() ? std::to_string(next_id_++) : spec.id;
  if (accounts_.contains(a.id))
    throw std::logic_error("test service: account id given twice: " + a.id);
  a.email = spec.email;
  a.password = spec.password;
  a.name = spec.name;
  a.org_id = spec.org_id;
  a.user_id = spec.user_id;
  a.second_factor = spec.second_factor;
  a.root = spec.root.empty() ? "/users/" + a.id : trim_slashes_right(spec.root);
  // The root folder node exists from the start, so resolve's answer for an empty path always finds
  // a node.
  a.nodes[a.root] = Node{true, {}, now_stamp()};
  std::string id = a.id;
  accounts_.emplace(id, std::move(a));
  return id;
}

std::string Store::add_token(const std::string& account_id, std::string token) {
  // The secret is drawn outside the store lock; random_secret has a lock of its own.
  if (token.empty()) token = "tok-" + random_secret();
  std::scoped_lock lock(mu_);
  // at throws for an unknown account id.
  accounts_.at(account_id).app_tokens.insert(token);
  return token;
}

std::string Store::add_session(const std::string& account_id, std::string value) {
  if (value.empty()) value = "ses-" + random_secret();
  std::scoped_lock lock(mu_);
  accounts_.at(account_id).sessions.insert(value);
  return value;
}

void Store::put_folder(const std::string& account_id, std::string_view rel_path) {
  with_account(account_id, [&](Account& a) {
    std::string path = a.root + "/" + trim_slashes_right(rel_path);
    a.make_folders(path, now_stamp());
  });
}

void Store::put_file(const std::string& account_id, std::string_view rel_path, std::string content,
                     std::string last_modified) {
  if (last_modified.empty()) last_modified = now_stamp();
  with_account(account_id, [&](Account& a) {
    std::string path = a.root + "/" + std::string(rel_path);
    // A path without a slash has the root as its parent.
    std::string parent(path.substr(0, path.rfind('/')));
    a.make_folders(parent, last_modified);
    // Replaces the whole node, so a thumbnail set earlier is gone; put_thumbnail must follow
    // put_file.
    a.nodes[path] = Node{false, std::move(content), last_modified};
  });
}

void Store::put_thumbnail(const std::string& account_id, std::string_view rel_path,
                          Bytes thumbnail) {
  with_account(account_id, [&](Account& a) {
    // at throws when no node is at the path.
    a.nodes.at(a.root + "/" + std::string(rel_path)).thumbnail = std::move(thumbnail);
  });
}

std::optional<std::string> Store::account_by_token(std::string_view token) const {
  std::scoped_lock lock(mu_);
  // A linear scan that answers the first account holding the token.
  for (const auto& [id, a] : accounts_)
    if (a.app_tokens.contains(std::string(token))) return id;
  return std::nullopt;
}

std::optional<std::string> Store::account_by_session(std::string_view value) const {
  std::scoped_lock lock(mu_);
  for (const auto& [id, a] : accounts_)
    if (a.sessions.contains(std::string(value))) return id;
  return std::nullopt;
}

Account Store::account(const std::string& account_id) const {
  std::scoped_lock lock(mu_);
  // A copy, so later store changes don't show in it.
  return accounts_.at(account_id);
}

// --- sign-in, trash retention and background jobs --------------------------------------------

namespace {

// Seconds since the epoch of an ISO 8601 UTC stamp ("2024-05-01T09:00:00Z"); now when unreadable.
int64_t stamp_seconds(const std::string& stamp) {
  std::tm tm{};
  // The whole string must match; timegm reads the fields as UTC. With the fallback to now, an
  // unreadable stamp leaves the full retention remaining.
  const char* end = strptime(stamp.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  if (!end || *end != '\0')
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  return static_cast<int64_t>(timegm(&tm));
}

}  // namespace

json Job::to_json() const {
  const std::string message = finished ? "完了しました"
                                       : std::to_string(done) + " / " +
                                             std::to_string(targets.size()) + " 件を削除しました";
  return {{"id", id},
          {"kind", kind},
          {"state", finished ? "done" : "running"},
          {"progress", {{"done", done}, {"message", message}, {"total", targets.size()}}}};
}

int64_t Account::remaining_seconds(const TrashItem& item, int retention_hours) const {
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // Example: deleted one hour ago with 24 hours of retention gives 24 × 3600 − 3600 = 82800
  // seconds.
  return stamp_seconds(item.deleted_at) + int64_t{retention_hours} * 3600 - now;
}

void Account::drop_expired_trash(int retention_hours) {
  // An item reaching exactly 0 seconds is dropped too.
  std::erase_if(trash,
                [&](const TrashItem& t) { return remaining_seconds(t, retention_hours) <= 0; });
}

void Account::advance_jobs(std::chrono::milliseconds step) {
  const auto now = std::chrono::steady_clock::now();
  for (Job& job : jobs) {
    if (job.finished) continue;
    // Whole step intervals since the job began; set_job_step keeps step at 1 ms or more, so this
    // never divides by zero. With 100 ms steps and 250 ms elapsed, steps is 2, and at most two
    // targets are done.
    const auto steps = static_cast<size_t>((now - job.started) / step);
    for (; job.done < job.targets.size() && job.done < steps; ++job.done)
      std::erase_if(trash, [&](const TrashItem& t) { return t.id == job.targets[job.done]; });
    // At least one step must pass, so a job with no targets still stays running until then.
    job.finished = job.done == job.targets.size() && steps >= 1;
  }
}

std::optional<std::string> Store::find_account(
    const std::function<bool(const Account&)>& match) const {
  std::scoped_lock lock(mu_);
  for (const auto& [id, a] : accounts_)
    if (match(a)) return id;
  return std::nullopt;
}

void Store::end_session(std::string_view value) {
  std::scoped_lock lock(mu_);
  // The session value is removed from every account that holds it.
  for (auto& [id, a] : accounts_) a.sessions.erase(std::string(value));
}

std::string Store::add_pending_second_factor(const std::string& account_id) {
  std::string value = "pending-" + random_secret();
  std::scoped_lock lock(mu_);
  // The expiry uses the steady clock, so a change to the wall clock does not move it.
  pending_[value] = Pending{account_id, std::chrono::steady_clock::now() + second_factor_ttl_};
  return value;
}

std::optional<std::string> Store::pending_second_factor(std::string_view value) const {
  std::scoped_lock lock(mu_);
  auto it = pending_.find(value);
  // Expired entries stay in the map; they only stop answering once now reaches the expiry.
  if (it == pending_.end() || std::chrono::steady_clock::now() >= it->second.expires)
    return std::nullopt;
  return it->second.account_id;
}

void Store::finish_second_factor(std::string_view value) {
  std::scoped_lock lock(mu_);
  // An unknown value is ignored.
  if (auto it = pending_.find(value); it != pending_.end()) pending_.erase(it);
}

void Store::set_second_factor_ttl(std::chrono::milliseconds ttl) {
  std::scoped_lock lock(mu_);
  second_factor_ttl_ = ttl;
}

void Store::set_trash_retention_hours(int hours) {
  std::scoped_lock lock(mu_);
  trash_retention_hours_ = hours;
}

int Store::trash_retention_hours() const {
  std::scoped_lock lock(mu_);
  return trash_retention_hours_;
}

void Store::set_job_step(std::chrono::milliseconds step) {
  std::scoped_lock lock(mu_);
  // Clamped to 1 ms because advance_jobs divides elapsed time by the step.
  job_step_ = std::max(step, std::chrono::milliseconds(1));
}

// Moves each deleted_at back by `by` at whole seconds, so tests can make trash expire without
// waiting. An unreadable stamp becomes now minus `by`.
void Store::age_trash(std::chrono::seconds by) {
  std::scoped_lock lock(mu_);
  for (auto& [id, account] : accounts_)
    for (TrashItem& item : account.trash) {
      const std::chrono::system_clock::time_point deleted{
          std::chrono::seconds(stamp_seconds(item.deleted_at))};
      item.deleted_at = stamp_of(deleted - by);
    }
}

std::chrono::milliseconds Store::job_step() const {
  std::scoped_lock lock(mu_);
  return job_step_;
}

}  // namespace cv::testsvc
