// The session with the service: shared state, credentials, per-command copies, requests and
// the reading of JSON answers.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/http_client.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace cv {

struct Credential {
  enum class Kind { BearerToken, SessionCookie };
  Kind kind = Kind::BearerToken;
  std::string value;

  const char* cred_kind() const { return kind == Kind::BearerToken ? "token" : "cookie"; }
};

// The signed-in connection kept in the slot.
struct Session {
  Credential credential;
  std::string base_url;
  std::string account_root;
  std::shared_ptr<net::HttpClient> net_client;
};

// The copy of a session that one command works with.
struct ApiClient {
  Credential credential;
  std::string base_url;
  std::string account_root;
  std::shared_ptr<net::HttpClient> net_client;
};

struct AppState {
  std::mutex session_mutex;
  std::optional<Session> session_slot;
};

}  // namespace cv
