// The test service's data: accounts with their credentials, folder trees and trash, in memory.
// Every access goes through the store's lock; routes use `with` for several steps at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace cv::testsvc {

// A file's bytes, shared by the store, its copies and the replies that send them: a large file
// is held once and never copied.
class Bytes {
 public:
  Bytes() = default;
  Bytes(std::string bytes)
      : data_(std::make_shared<const std::string>(std::move(bytes))) {}  // NOLINT: implicit
  Bytes(const char* bytes) : Bytes(std::string(bytes)) {}                // NOLINT: implicit

  const std::string& str() const { return data_ ? *data_ : empty_text(); }
  operator const std::string&() const { return str(); }  // NOLINT: implicit
  size_t size() const { return str().size(); }
  bool empty() const { return str().empty(); }
  // The shared text itself, for a reply that streams it.
  std::shared_ptr<const std::string> shared() const {
    return data_ ? data_ : std::make_shared<const std::string>();
  }

  friend bool operator==(const Bytes& a, std::string_view b) { return a.str() == b; }
  friend std::ostream& operator<<(std::ostream& os, const Bytes& b) { return os << b.str(); }

 private:
  static const std::string& empty_text() {
    static const std::string empty;
    return empty;
  }
  std::shared_ptr<const std::string> data_;
};

struct Node {
  bool folder = false;
  Bytes content;                   // a file's bytes
  std::string last_modified;       // ISO 8601, UTC
  std::optional<Bytes> thumbnail;  // what "/api/thumb" answers for the file; 404 without one
};

// A folder tree keyed by full path ("/users/1/docs/a.txt"); the account root is a folder node.
using Tree = std::map<std::string, Node, std::less<>>;

struct TrashItem {
  std::string id;
  std::string original_path;
  bool folder = false;
  uint64_t size = 0;
  std::string deleted_at;
  Tree nodes;  // the item and everything beneath it, under their original paths
};

// A chunked upload: its chunks by index until it is finalized, and the order they came in.
struct ChunkedUpload {
  std::string upload_id;
  std::string path;                        // the target as the client named it
  uint64_t total = 0;                      // the chunk count that the first chunk announced
  std::map<uint64_t, std::string> chunks;  // emptied once the upload is finalized
  std::vector<uint64_t> arrival;           // the chunk indexes in the order they arrived
};

// A background job of the service: it removes its trash items one per step while it runs.
struct Job {
  std::string id;
  std::string kind;                  // "trash_empty", "trash_purge"
  std::vector<std::string> targets;  // ids of trash items
  size_t done = 0;
  std::chrono::steady_clock::time_point started;
  bool finished = false;

  // {"id", "kind", "state", "progress": {"done", "message", "total"}}
  json to_json() const;
};

struct Account {
  std::string id;
  std::string email;
  std::string password;
  std::string name;
  std::string org_id;  // members of an organisation sign in with org_id and user_id
  std::string user_id;
  std::optional<std::string> second_factor;  // the code the second-factor form asks for
  std::set<std::string> app_tokens;
  std::set<std::string> sessions;  // values of the "session" cookie
  std::string root;                // "/users/<id>"
  uint64_t quota_bytes = 10ull << 30;
  Tree nodes;
  std::vector<TrashItem> trash;
  uint64_t next_trash_id = 1;
  json pins = json::array();  // {"name", "path", "type"} in the order they were pinned
  std::vector<Job> jobs;
  uint64_t next_job_id = 1;
  std::map<std::string, ChunkedUpload, std::less<>> uploads;  // by upload id, until finalized
  std::vector<ChunkedUpload> finalized_uploads;               // oldest first

  // The full path of a path the client sent ("" is the root), when it lies inside the root.
  std::optional<std::string> resolve(std::string_view client_path) const;
  const Node* find(std::string_view full_path) const;
  // Direct children of a folder, in path order.
  std::vector<std::pair<const std::string*, const Node*>> children(std::string_view folder) const;
  uint64_t subtree_size(std::string_view path) const;
  uint64_t used_bytes() const;
  // A listing or search entry: "name", "path", "type", "size", "last_modified", and for
  // folders "empty", "file_count", "folder_count".
  json entry(const std::string& path, const Node& node) const;
  // Creates the folder and any missing folders above it, up to the root.
  void make_folders(const std::string& full_path, const std::string& stamp);
  // Moves a node and everything beneath it to a new path.
  void move_subtree(const std::string& from, const std::string& to);
  // Removes a node and everything beneath it, answering what was removed.
  Tree take_subtree(const std::string& path);

  // Seconds until the service removes a trash item for good (0 or less: due).
  int64_t remaining_seconds(const TrashItem& item, int retention_hours) const;
  // Removes the trash items whose retention has passed.
  void drop_expired_trash(int retention_hours);
  // Lets the running jobs take the steps due by now: one trash item per step, and a job ends
  // at the earliest one step after it began.
  void advance_jobs(std::chrono::milliseconds step);
};

struct AccountSpec {
  std::string email;
  std::string password;
  std::string name;
  std::string org_id;
  std::string user_id;
  std::optional<std::string> second_factor;
  std::string id;    // made up when empty
  std::string root;  // "/users/<id>" when empty
};

class Store {
 public:
  // Adds an account and answers its id.
  std::string add_account(const AccountSpec& spec);
  // Adds an app-link token (made up when empty) or a session to an account; answers the value.
  std::string add_token(const std::string& account_id, std::string token = {});
  std::string add_session(const std::string& account_id, std::string value = {});
  // Adds folders and files by their path below the account root ("docs/a.txt"), with the
  // folders above them.
  void put_folder(const std::string& account_id, std::string_view rel_path);
  void put_file(const std::string& account_id, std::string_view rel_path, std::string content,
                std::string last_modified = {});
  // Gives a stored file the thumbnail that "/api/thumb" answers for it.
  void put_thumbnail(const std::string& account_id, std::string_view rel_path, Bytes thumbnail);

  // The first account for which `match` holds.
  std::optional<std::string> find_account(const std::function<bool(const Account&)>& match) const;
  // Ends a session: its cookie no longer signs in.
  void end_session(std::string_view value);

  // A sign-in that waits for its second factor: the value of its "session" cookie, valid for
  // set_second_factor_ttl(). `pending_second_factor` answers its account while it is valid;
  // `finish_second_factor` forgets it.
  std::string add_pending_second_factor(const std::string& account_id);
  std::optional<std::string> pending_second_factor(std::string_view value) const;
  void finish_second_factor(std::string_view value);

  // Service settings, for tests: how long a second factor may wait (5 min), how long the trash
  // keeps an item (720 h) and how long one step of a background job takes (200 ms).
  void set_second_factor_ttl(std::chrono::milliseconds ttl);
  void set_trash_retention_hours(int hours);
  int trash_retention_hours() const;
  void set_job_step(std::chrono::milliseconds step);
  std::chrono::milliseconds job_step() const;
  // Dates every item now in any account's trash that much earlier, so that what a test sees of
  // the time left does not depend on how long it took to get there.
  void age_trash(std::chrono::seconds by);

  // The account that holds the token or session value.
  std::optional<std::string> account_by_token(std::string_view token) const;
  std::optional<std::string> account_by_session(std::string_view value) const;

  // Runs fn(Account&) under the lock; the account must exist.
  template <class F>
  decltype(auto) with_account(const std::string& account_id, F&& fn) {
    std::scoped_lock lock(mu_);
    return fn(accounts_.at(account_id));
  }
  // A copy of an account, for tests.
  Account account(const std::string& account_id) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Account, std::less<>> accounts_;
  uint64_t next_id_ = 1001;
  struct Pending {
    std::string account_id;
    std::chrono::steady_clock::time_point expires;
  };
  std::map<std::string, Pending, std::less<>> pending_;
  std::chrono::milliseconds second_factor_ttl_{5 * 60 * 1000};
  int trash_retention_hours_ = 720;
  std::chrono::milliseconds job_step_{200};
};

// Now as ISO 8601 UTC text ("2024-05-01T09:00:00Z").
std::string now_stamp();
// The ISO 8601 UTC stamp of a time ("2024-05-01T09:00:00Z").
std::string stamp_of(std::chrono::system_clock::time_point time);
// The last "/"-separated part of a path.
std::string_view base_name(std::string_view path);

}  // namespace cv::testsvc
