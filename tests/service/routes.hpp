// The test service's route table. Each group of paths lives in a file of its own and adds its
// routes with one add_*_routes function; the service runs the checks, the credential, the
// faults and the log around every route.
#pragma once

#include <httplib.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store.hpp"
#include "util/json.hpp"

namespace cv::testsvc {

// What a route expects as request body; anything else is a violation.
enum class BodyKind {
  None,       // no body and no Content-Type
  Json,       // a compact JSON object with keys in ascending byte order, "application/json"
  Form,       // "application/x-www-form-urlencoded"
  Multipart,  // "multipart/form-data"
};

// One request as a route sees it.
struct Call {
  const httplib::Request& req;
  Store& store;
  std::string account_id;  // the account of the credential; empty outside the credential paths
  json body;               // a Json route's body object

  // A query member, decoded; none when the client sent no such member.
  std::optional<std::string> query(const std::string& key) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent in place of `body` without a copy: a stored file's bytes, or the part of them from
  // `shared_offset` on, `shared_length` bytes long when set.
  std::shared_ptr<const std::string> shared_body;
  size_t shared_offset = 0;
  std::optional<size_t> shared_length;
  bool chunked = false;  // sent without Content-Length
};

Reply json_reply(const json& value, int status = 200);
Reply error_reply(int status, std::string_view text);

// fn(node) for the stored file of the call's "path", or the error reply: 404 for nothing
// there, 400 for a folder.
template <class F>
Reply with_file(Call& call, F&& fn) {
  const std::string path = *call.query("path");
  return call.store.with_account(call.account_id, [&](Account& a) {
    auto full = a.resolve(path);
    const Node* node = full ? a.find(*full) : nullptr;
    if (!node) return error_reply(404, "ファイルが見つかりません");
    if (node->folder) return error_reply(400, "ファイルではありません");
    return fn(*node);
  });
}

using Handler = std::function<Reply(Call&)>;

struct Route {
  std::string method;  // "GET", "POST"
  std::string path;    // the exact path, or its beginning when `prefix` is set
  bool prefix = false;
  BodyKind body = BodyKind::None;
  std::vector<std::string> query;  // members the client must send in the query
  Handler handler;
};

class Router {
 public:
  void add(Route route);
  // The route of a method and path. `path_known` tells whether another method serves the path.
  const Route* find(std::string_view method, std::string_view path, bool& path_known) const;

 private:
  std::vector<Route> routes_;
};

// Paths whose every request must carry the credential header.
bool needs_credential(std::string_view path);

// Route groups.
void add_file_routes(
    Router& router);  // /api/list, /api/search, /api/mkdir, /api/rename, /api/delete
void add_login_routes(Router& router);    // /login, /login/org, /login/2fa, /logout
void add_account_routes(Router& router);  // /account/api/client-info, /account/api/app-token
void add_pin_routes(
    Router& router);  // /api/pins, /api/pins/toggle, /api/pins/remove, /api/pins/replace
void add_trash_routes(Router& router);  // /trash/api..., /api/jobs, /api/jobs/<id>
void add_transfer_routes(
    Router& router);  // /api/upload, /api/upload-chunk, /api/upload-finalize, /api/download
void add_preview_routes(Router& router);  // /api/thumb, /api/view, /api/preview-prepare
void add_media_routes(Router& router);    // /api/video
// A stored file\'s bytes, whole or the one byte range its request asks for (206, 416); without
// a known length, chunked with "bytes S-E/*".
Reply ranged_file_reply(const Call& call, const Node& node, const std::string& path,
                        bool known_length);

}  // namespace cv::testsvc
