// The remote folder tree: the listing and folder-creation requests that other parts reuse, the
// search, rename and delete requests, and "rel", an entry's path relative to the account root.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "service/session.hpp"
#include "shell/shell.hpp"

namespace cv::service {

// GET path on the client, its JSON answer.
Result<json> get_json(const ApiClient& client, std::string_view path);
// POST path with a compact JSON body (keys in ascending byte order), "application/json".
Result<json> post_json(const ApiClient& client, std::string_view path, const json& body);

// GET /api/list?path=<path>: the listing as the service sent it.
Result<json> api_list(const ApiClient& client, std::string_view path);
// POST /api/mkdir {"name","path"}: the folder `name` inside the folder `path`.
Result<json> api_mkdir(const ApiClient& client, std::string_view path, std::string_view name);

// "/" followed by the path below the root; "/" for the root itself; "/" and the whole path for
// a path outside the root. Leading and trailing "/" of both are ignored; nothing else is
// normalised.
std::string relative_to_root(std::string_view root, std::string_view path);
// The same in two parts, "/" or "" and a part of `path`, for writing it without a copy.
std::pair<std::string_view, std::string_view> relative_to_root_parts(std::string_view root,
                                                                     std::string_view path);
// Sets "rel" on every object entry with a text "path" in the reply's "folders" and "files".
void add_rel_paths(json& reply, std::string_view root);

// The bodies of the five commands, on a session copy.
// The listing with "rel" on its entries and on itself; a reply that is neither an object nor
// null is answered unchanged.
Result<json> list_folder(const ApiClient& client, std::string_view path);
// The same answer as list_folder's, as the page receives it; written from the reply's text in
// one pass where it can be, which is much faster on large folders.
Result<shell::JsonText> list_answer(const ApiClient& client, std::string_view path);
Result<json> search_entries(const ApiClient& client, std::string_view query);
Result<json> rename_item(const ApiClient& client, std::string_view path, std::string_view name,
                         std::string_view kind);
// "size" goes into the body only when given.
Result<json> delete_item(const ApiClient& client, std::string_view path, std::string_view kind,
                         std::optional<uint64_t> size);

}  // namespace cv::service
