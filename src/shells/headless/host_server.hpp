// The HTTP server of the development host's page port: it answers only requests for its own
// loopback names (421 with nothing else otherwise), reads a body only after its head passed
// (route, token, length), never reads one sent anywhere but a route that takes it, and runs
// each connection on a thread of its own.
#pragma once

#include <httplib.h>

#include "shells/headless/loopback_http.hpp"
#include "shells/headless/page_token.hpp"

namespace cv::headless {

inline constexpr std::string_view kInvokePath = "/invoke";

class HostServer {
 public:
  explicit HostServer(const PageToken& token);
  HostServer(const HostServer&) = delete;
  HostServer& operator=(const HostServer&) = delete;

  // Where the shell adds its routes, before bind().
  LoopbackServer& routes() { return server_; }
  // Adds the catch-all routes, with `page` for every GET no other route took, and binds
  // 127.0.0.1 at `port` (0: any free port): the port, or -1.
  int bind(int port, httplib::Server::Handler page);
  // Serves from a thread of its own from now on.
  void listen_in_background();

  // What a call's head decides before its body is read: 100 to read on, else the refusal's
  // status, answered in `res` with the connection ended so that the body is never read.
  int before_body(const httplib::Request& req, httplib::Response& res) const;

 private:
  bool admits(const httplib::Request& req, httplib::Response& res) const;

  const PageToken& token_;
  LoopbackServer server_;
  int port_ = 0;
};

}  // namespace cv::headless
