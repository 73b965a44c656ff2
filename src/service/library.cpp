/*
 * Sends each pin, trash and background-job operation to the service as one authenticated request,
 * through get_json, post_json or the local post_bare, and hands back the service's reply
 * untouched. Request bodies are built here as JSON objects, while restoring everything and
 * emptying the trash send no body. A job's body is put together by job_body, and jobs_get checks
 * the id with valid_job_id before any request is made.
 */
#include "service/library.hpp"

#include <algorithm>

#include "service/remote_files.hpp"

namespace cv::service {
namespace {

// A POST that carries no body and no Content-Type.
Result<json> post_bare(const ApiClient& client, std::string_view path) {
  // Unlike post_json, nothing sets a body or a content type here, so the request from
  // authed_request goes out as it was built.
  return send_api_request(client, authed_request(client, net::Method::Post, path));
}

}  // namespace

Result<json> pins_get(const ApiClient& client) { return get_json(client, "/api/pins"); }

Result<json> pins_toggle(const ApiClient& client, std::string_view path, std::string_view name,
                         std::string_view kind) {
  return post_json(client, "/api/pins/toggle",
                   json{{"name", name}, {"path", path}, {"type", kind}});
}

Result<json> pins_remove(const ApiClient& client, const std::vector<std::string>& paths) {
  return post_json(client, "/api/pins/remove", json{{"paths", paths}});
}

Result<json> pins_replace(const ApiClient& client, const json& pins) {
  return post_json(client, "/api/pins/replace", json{{"pins", pins}});
}

Result<json> trash_list(const ApiClient& client) { return get_json(client, "/trash/api"); }

Result<json> trash_count(const ApiClient& client) { return get_json(client, "/trash/api/count"); }

Result<json> trash_restore(const ApiClient& client, std::string_view path) {
  return post_json(client, "/trash/api/restore", json{{"path", path}});
}

Result<json> trash_restore_all(const ApiClient& client) {
  return post_bare(client, "/trash/api/restore-all");
}

Result<json> trash_empty(const ApiClient& client) { return post_bare(client, "/trash/api/empty"); }

Result<json> trash_permanent(const ApiClient& client, std::string_view path,
                             std::string_view item_type) {
  return post_json(client, "/trash/api/permanent", json{{"path", path}, {"type", item_type}});
}

json job_body(std::string_view kind, const std::optional<json>& payload) {
  // A payload {"a":1,"kind":"x"} with kind "copy" gives {"a":1,"kind":"copy"}, because the
  // argument overwrites any kind the payload held; an absent or non-object payload gives
  // {"kind":"copy"}.
  json body = payload && payload->is_object() ? *payload : json::object();
  body["kind"] = kind;
  return body;
}

bool valid_job_id(std::string_view id) {
  // "ab-9_" passes, while "" and "../x" fail, so the id that jobs_get appends can add no "/", "?"
  // or "." to the path.
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

Result<json> jobs_create(const ApiClient& client, std::string_view kind,
                         const std::optional<json>& payload) {
  return post_json(client, "/api/jobs", job_body(kind, payload));
}

Result<json> jobs_get(const ApiClient& client, std::string_view id) {
  if (!valid_job_id(id)) return fail("不正なジョブ ID です");
  return get_json(client, "/api/jobs/" + std::string(id));
}

}  // namespace cv::service
