#include "service/remote_files.hpp"

#include "commands/command_row.hpp"
#include "service/listing_text.hpp"
#include "util/large_buffer.hpp"

namespace cv::service {
namespace {

std::string_view strip_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

void add_rel_to_entries(json& entries, std::string_view root) {
  if (!entries.is_array()) return;
  for (json& entry : entries) {
    if (!entry.is_object()) continue;
    auto path = entry.find("path");
    if (path == entry.end() || !path->is_string()) continue;
    entry["rel"] = relative_to_root(root, path->get_ref<const std::string&>());
  }
}

}  // namespace

Result<json> get_json(const ApiClient& client, std::string_view path) {
  return send_api_request(client, authed_request(client, net::Method::Get, path));
}

Result<json> post_json(const ApiClient& client, std::string_view path, const json& body) {
  net::Request request = authed_request(client, net::Method::Post, path);
  request.body = compact(body);
  request.content_type = "application/json";
  return send_api_request(client, std::move(request));
}

Result<json> api_list(const ApiClient& client, std::string_view path) {
  return get_json(client, "/api/list?path=" + net::url_encode(path));
}

Result<json> api_mkdir(const ApiClient& client, std::string_view path, std::string_view name) {
  return post_json(client, "/api/mkdir", json{{"name", name}, {"path", path}});
}

std::pair<std::string_view, std::string_view> relative_to_root_parts(std::string_view root,
                                                                     std::string_view path) {
  const std::string_view p = strip_slashes(path);
  const std::string_view r = strip_slashes(root);
  if (r.empty()) return {"/", p};
  if (p == r) return {"/", {}};
  if (p.size() > r.size() && p.starts_with(r) && p[r.size()] == '/')
    return {{}, p.substr(r.size())};
  return {"/", p};
}

std::string relative_to_root(std::string_view root, std::string_view path) {
  const auto [prefix, rest] = relative_to_root_parts(root, path);
  std::string rel;
  rel.reserve(prefix.size() + rest.size());
  return rel.append(prefix).append(rest);
}

void add_rel_paths(json& reply, std::string_view root) {
  if (!reply.is_object()) return;
  for (const char* key : {"folders", "files"}) {
    auto it = reply.find(key);
    if (it != reply.end()) add_rel_to_entries(*it, root);
  }
}

namespace {

Result<json> with_rel(Result<json> reply, const ApiClient& client, std::string_view path) {
  if (!reply) return reply;
  json value = std::move(*reply);
  if (value.is_null()) value = json::object();
  if (!value.is_object()) return value;  // no place for "rel": passed on as it came
  add_rel_paths(value, client.account_root);
  value["rel"] = relative_to_root(client.account_root, path);
  return value;
}

}  // namespace

Result<json> list_folder(const ApiClient& client, std::string_view path) {
  return with_rel(api_list(client, path), client, path);
}

namespace {

// The most of a listing's reply held decoded and not yet read before its transfer waits.
constexpr size_t kListingAhead = size_t{8} << 20;

// A reply's body as it arrives, into room reserved for all its bound allows: what was read stays
// where it is while the rest comes. Past the bound it ends, as a reply read whole does.
class ArrivingBody final : public JsonPassSource {
 public:
  ArrivingBody(net::BodyStream& stream, size_t bound) : stream_(stream), bound_(bound) {}

  // Whether the room is there (address space may be refused).
  bool reserve() {
    reserve_large(body_, bound_);
    return body_.capacity() >= bound_;
  }
  std::string_view more(size_t at_least) override {
    while (body_.size() < at_least && !ended_) read_piece();
    return body_;
  }
  void read_rest() {
    while (!ended_) read_piece();
  }
  const std::optional<std::string>& failure() const { return failure_; }
  bool too_large() const { return too_large_; }
  std::string take() && { return std::move(body_); }

 private:
  void read_piece() {
    auto more = stream_.read(piece_);
    if (!more) failure_ = more.error();
    if (!more || !*more) {
      ended_ = true;
    } else if (piece_.size() > bound_ - body_.size()) {
      too_large_ = ended_ = true;
    } else {
      body_.append(piece_);  // within the room reserved: never moved
    }
  }

  net::BodyStream& stream_;
  size_t bound_;
  std::string body_, piece_;
  std::optional<std::string> failure_;
  bool ended_ = false, too_large_ = false;
};

}  // namespace

// The listing is written as its reply arrives, so that the pass goes on while the network
// thread still receives and decodes the rest.
Result<shell::JsonText> list_answer(const ApiClient& client, std::string_view path) {
  if (!client.net_client) return as_answer(list_folder(client, path));
  net::Request request =
      authed_request(client, net::Method::Get, "/api/list?path=" + net::url_encode(path));
  request.accept_compressed = true;
  request.limits = whole_reply_limits();
  // The network thread decodes ahead of the pass without waiting for it.
  request.stream_buffer_bytes = kListingAhead;
  auto opened = client.net_client->open(std::move(request));
  if (!opened) return std::move(opened).take_error();
  net::BodyStream& stream = **opened;
  const bool success = stream.head().status >= 200 && stream.head().status <= 299;
  ArrivingBody body(stream, success ? kMaxJsonReplyBytes : kMaxErrorBodyBytes);
  std::optional<std::string> text;
  if (success && body.reserve())
    text = listing_with_rel(body, kMaxJsonReplyBytes, client.account_root,
                            relative_to_root(client.account_root, path));
  body.read_rest();
  // What a reply read whole fails with: the transport's failure, or a body past its bound.
  if (body.failure()) return fail(*body.failure());
  if (body.too_large() && success) return fail(net::kReplyTooLarge);
  if (text) return shell::JsonText{std::move(*text)};
  // Anything the one pass does not take goes through the parsed tree; an error body past its
  // bound is dropped, and the status alone decides.
  net::Response reply;
  static_cast<net::ReplyHead&>(reply) = stream.head();
  reply.body_cut = body.too_large();
  if (!reply.body_cut) reply.body = std::move(body).take();
  return as_answer(with_rel(read_api_response(reply), client, path));
}

Result<json> search_entries(const ApiClient& client, std::string_view query) {
  auto reply = get_json(client, "/api/search?q=" + net::url_encode(query));
  if (reply) add_rel_paths(*reply, client.account_root);
  return reply;
}

Result<json> rename_item(const ApiClient& client, std::string_view path, std::string_view name,
                         std::string_view kind) {
  return post_json(client, "/api/rename", json{{"new_name", name}, {"path", path}, {"type", kind}});
}

Result<json> delete_item(const ApiClient& client, std::string_view path, std::string_view kind,
                         std::optional<uint64_t> size) {
  json body = {{"path", path}, {"type", kind}};
  if (size) body["size"] = *size;
  return post_json(client, "/api/delete", body);
}

}  // namespace cv::service
