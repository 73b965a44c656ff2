// Pins, the trash and the service's background jobs: one request each, the service's reply
// passed on as it came.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/session.hpp"

namespace cv::service {

Result<json> pins_get(const ApiClient& client);
Result<json> pins_toggle(const ApiClient& client, std::string_view path, std::string_view name,
                         std::string_view kind);
Result<json> pins_remove(const ApiClient& client, const std::vector<std::string>& paths);
Result<json> pins_replace(const ApiClient& client, const json& pins);

Result<json> trash_list(const ApiClient& client);
Result<json> trash_count(const ApiClient& client);
Result<json> trash_restore(const ApiClient& client, std::string_view path);
Result<json> trash_restore_all(const ApiClient& client);
Result<json> trash_empty(const ApiClient& client);
Result<json> trash_permanent(const ApiClient& client, std::string_view path,
                             std::string_view item_type);

// The members of an object payload with "kind" set to the kind; any other payload adds none.
json job_body(std::string_view kind, const std::optional<json>& payload);
// ASCII letters, digits, "-" and "_", at least one.
bool valid_job_id(std::string_view id);

Result<json> jobs_create(const ApiClient& client, std::string_view kind,
                         const std::optional<json>& payload);
// "不正なジョブ ID です" without a request for an id that fails `valid_job_id`.
Result<json> jobs_get(const ApiClient& client, std::string_view id);

}  // namespace cv::service
