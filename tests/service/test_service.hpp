// The in-memory test service: the service's HTTP interface over real loopback sockets, HTTP or
// HTTPS, with its store, a log of what it received, the checks of what the client must send,
// and fault injection.
//
//   TestService svc;
//   ASSERT_TRUE(svc.start({.https = false}).ok());
//   std::string id = svc.store().add_account({.email = "a@example.com"});
//   std::string token = svc.store().add_token(id);
//   ... requests to svc.base_url() ...
//   EXPECT_THAT(svc.log().violations(), IsEmpty());
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "faults.hpp"
#include "request_log.hpp"
#include "routes.hpp"
#include "store.hpp"
#include "test_tls.hpp"
#include "util/result.hpp"

namespace cv::testsvc {

struct ServiceOptions {
  bool https = false;
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  // HTTPS: the certificate and key to serve; a new CA and certificate are made when empty.
  test::TlsFiles tls;
};

class TestService {
 public:
  TestService();
  ~TestService();
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  // Binds and starts serving on a thread of its own. Over HTTPS the certificate comes from a
  // CA made for this service (ca_file()), for 127.0.0.1 and localhost.
  Status start(const ServiceOptions& options = {});
  // Ends delays in progress, stops serving and joins the thread; also done by the destructor.
  void stop();

  // "http://127.0.0.1:<port>" or "https://...", without a trailing "/".
  const std::string& base_url() const { return base_url_; }
  int port() const { return port_; }
  // The PEM file of the CA behind the HTTPS certificate ("" over HTTP).
  const std::string& ca_file() const { return tls_.ca_pem_path; }
  // The TLS files served, to share with a second service under the same CA.
  const test::TlsFiles& tls() const { return tls_; }

  Store& store() { return store_; }
  RequestLog& log() { return log_; }
  Faults& faults() { return faults_; }
  Router& router() { return router_; }

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  Reply answer(const httplib::Request& req, const std::string& method, const std::string& path,
               const std::string& raw_query, Delivery& delivery);
  void wait(std::chrono::milliseconds delay);

  Store store_;
  RequestLog log_;
  Faults faults_;
  Router router_;

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string base_url_;
  test::TlsFiles tls_;
  std::string tls_dir_;
  int port_ = 0;

  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
};

}  // namespace cv::testsvc
