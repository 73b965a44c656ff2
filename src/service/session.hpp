// The session with the service: the shared state and its session slot, credentials, requests
// and the reading of JSON answers.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"
#include "os/opener.hpp"
#include "update/updater.hpp"
#include "util/json.hpp"
#include "util/owned_objects.hpp"
#include "util/result.hpp"

namespace cv::service {

struct Credential {
  enum class Kind { BearerToken, SessionCookie };
  Kind kind = Kind::BearerToken;
  std::string value;

  const char* cred_kind() const { return kind == Kind::BearerToken ? "token" : "cookie"; }
};

// A signed-in connection: the one in the slot, and each copy of it that a command or an upload's
// chunk task works with. Copies own their texts and share the HTTP client, so a command still
// running after a new sign-in or a sign-out finishes on the old one.
struct ApiClient {
  Credential credential;
  std::string base_url;
  std::string account_root;
  std::shared_ptr<net::HttpClient> net_client;
};

// The session of the application behind a lock of its own, held only to copy, replace or empty
// it, never across network or file work. A session that leaves the slot is dropped outside the
// lock, where its HTTP client may end its thread.
class SessionSlot {
 public:
  // Puts the session in the slot; the one there before is dropped.
  void store(ApiClient session);
  // A copy of the session, or nothing when nobody is signed in.
  std::optional<ApiClient> current() const;
  // Empties the slot; the session that was there, if any.
  std::optional<ApiClient> take();

 private:
  std::optional<ApiClient> exchange(std::optional<ApiClient> next);

  mutable std::mutex mutex_;
  std::optional<ApiClient> session_;
};

struct AppState {
  SessionSlot session_slot;
  os::SavedFolders saved_folders;  // the folders of files downloaded in this run
  update::Updater updater;         // the offer of the last check, the one install at a time
  // The objects of the families above this one (the media server, the mount client's caches),
  // put by the composition root. Last, so that they go first: they may still read the session.
  OwnedObjects owned;
};

// The most a JSON answer may hold once decoded; a larger one fails with net::kReplyTooLarge.
inline constexpr uint64_t kMaxJsonReplyBytes = 64ull * 1024 * 1024;
// The most of an error body (a status outside 200-299) that is read, of a JSON answer, a
// download or a preview copy; past it the body is dropped and the status alone decides.
inline constexpr uint64_t kMaxErrorBodyBytes = 64ull * 1024;

// The total time limit of a session's request whose reply is read whole: one hour.
inline constexpr long kRequestTimeoutMs = 3'600'000;

// The settings of a session's HTTP client: connect within 20 s, a whole reply within the hour,
// any request failing after net::kIdleTimeoutSeconds in which nothing moved; redirects, idle
// connections, and the connections of each share.
net::ClientOptions session_client_options();
// The time limits of a session's request whose reply is read whole, also where its body is read
// as it arrives.
net::TimeLimits whole_reply_limits();
// A new session client for the address and credential: base_url is the address without
// surrounding white space and trailing "/", the root "". Error: "HTTP
// クライアントを作成できません".
Result<ApiClient> build_http_client(std::string_view server_url, Credential credential);
ApiClient new_api_client(std::shared_ptr<net::HttpClient> net_client, std::string_view base_url,
                         Credential credential, std::string account_root);
// Stores a copy of the client as the session; the caller keeps its client.
void store_session(AppState& state, const ApiClient& client);
// The session copy for one command, or "未接続です。ログインしてください".
Result<ApiClient> current_session(AppState& state);
// A request on the client's base address with its credential header; sends nothing.
net::Request authed_request(const ApiClient& client, net::Method method, std::string_view path);
// The reply's JSON value for 2xx, else the service's "error" text or "サーバーエラー (...)".
Result<json> read_api_response(const net::Response& reply);
// Sends a request whose answer is JSON, asking for it compressed and bounding it decoded to
// kMaxJsonReplyBytes (an error body to kMaxErrorBodyBytes) unless the request has bounds of
// its own: the reply as it came.
Result<net::Response> send_json_request(const ApiClient& client, net::Request request);
// Sends a request made by authed_request and reads its JSON answer.
Result<json> send_api_request(const ApiClient& client, net::Request request);
// The standard reason phrase of a status code, "<unknown status code>" where there is none.
std::string_view reason_phrase(long status);

}  // namespace cv::service
