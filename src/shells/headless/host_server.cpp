#include "shells/headless/host_server.hpp"

#include <thread>

#include "shells/headless/dialogs.hpp"
#include "shells/headless/drops.hpp"
#include "shells/headless/opener.hpp"

namespace cv::headless {

HostServer::HostServer(const PageToken& token) : token_(token) {
  server_.new_task_queue = [] { return new ElasticTaskQueue(); };
  server_.set_tcp_nodelay(true);
  server_.set_payload_max_length(kMaxRequestBody);
  server_.set_pre_routing_handler([this](const httplib::Request& q, httplib::Response& r) {
    return admits(q, r) ? httplib::Server::HandlerResponse::Unhandled
                        : httplib::Server::HandlerResponse::Handled;
  });
  server_.set_expect_100_continue_handler(
      [this](const httplib::Request& q, httplib::Response& r) { return before_body(q, r); });
}

// Only requests for the host's own loopback names are answered at all: a page of another name
// that resolves to this address gets nothing.
bool HostServer::admits(const httplib::Request& req, httplib::Response& res) const {
  if (is_own_host(req.get_header_value("Host"), port_)) return true;
  refuse(res, 421);
  return false;
}

// A client that waits for "100 Continue" learns of a refusal before it sends the body.
int HostServer::before_body(const httplib::Request& req, httplib::Response& res) const {
  int status = 100;
  if (!is_own_host(req.get_header_value("Host"), port_))
    status = 421;
  else if (req.path != kInvokePath && !TestDialogs::takes_body(req.path) &&
           !is_drop_route(req.path) && !OpenerRecord::takes_body(req.path))
    status = 404;
  else if (!token_.in_header(req))
    status = req.path == kInvokePath ? 403 : 401;
  else if (declared_length(req) > kMaxRequestBody)
    status = 413;
  if (status != 100) refuse(res, status);
  return status;
}

int HostServer::bind(int port, httplib::Server::Handler page) {
  // Bodies sent anywhere else are not read at all.
  server_.refuse_other_bodies();
  server_.Get(".*", std::move(page));
  port_ = server_.bind_loopback(port);
  return port_;
}

void HostServer::listen_in_background() {
  std::thread([this] { server_.listen_after_bind(); }).detach();
}

}  // namespace cv::headless
