// The client face of the curl engine: `send` waits for a whole reply, `open` for the head of a
// reply whose body then flows through a small buffer, the transfer paused while it is full.
#include "net/http_client.hpp"

#include <thread>

#include "net/http_engine.hpp"
#include "net/http_transfer.hpp"
#include "util/spin_wait.hpp"

namespace cv::net {

Status init_http_library() {
  if (CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    return fail(curl_easy_strerror(rc));
  return ok_status();
}

Result<bool> BodyStream::read_into(std::string& body, size_t at_least) {
  std::string piece;
  while (body.size() < at_least) {
    auto more = read(piece);
    if (!more || !*more) return more;
    body += piece;
  }
  return true;
}

namespace {

// A reply on loopback or a near network often comes within this; a caller waits for it busily
// before it sleeps.
constexpr auto kReplySpin = std::chrono::microseconds(300);

class CurlClient;

class CurlStream final : public BodyStream {
 public:
  CurlStream(std::shared_ptr<CurlClient> client, std::shared_ptr<Engine> engine,
             std::shared_ptr<Transfer> t, ReplyHead head)
      : client_(std::move(client)),
        engine_(std::move(engine)),
        t_(std::move(t)),
        head_(std::move(head)) {}

  ~CurlStream() override {
    bool running;
    {
      std::lock_guard lock(t_->m);
      running = !t_->done;
    }
    if (running) {
      t_->cancelled = true;
      engine_->cancel(t_);
    }
  }

  const ReplyHead& head() const override { return head_; }

  Result<bool> read(std::string& chunk) override {
    std::unique_lock lock(t_->m);
    t_->cv.wait(lock, [&] { return !t_->body.empty() || t_->done; });
    if (!t_->body.empty()) {
      chunk.clear();
      chunk.swap(t_->body);
      resume_paused(lock);
      return true;
    }
    chunk.clear();
    if (t_->error) return fail(*t_->error);
    return false;
  }

  Result<bool> read_into(std::string& body, size_t at_least) override {
    std::unique_lock lock(t_->m);
    for (;;) {
      // Until enough has come, the end, or a buffer so full that the transfer waits.
      t_->reader_wants = at_least > body.size() ? at_least - body.size() : 1;
      t_->cv.wait(lock, [&] {
        return body.size() + t_->body.size() >= at_least || t_->done ||
               (t_->paused && !t_->resume_asked);
      });
      t_->reader_wants = 1;
      if (body.empty())
        body.swap(t_->body);
      else
        body += t_->body;
      t_->body.clear();
      if (body.size() >= at_least) break;
      if (t_->done) {
        if (t_->error) return fail(*t_->error);
        return false;
      }
      resume_paused(lock);
    }
    resume_paused(lock);
    return true;
  }

 private:
  // With the buffer taken: a transfer that waits for room goes on. Leaves `lock` locked.
  void resume_paused(std::unique_lock<std::mutex>& lock) {
    if (!t_->paused || t_->resume_asked) return;
    t_->resume_asked = true;
    lock.unlock();
    engine_->resume(t_);
    lock.lock();
  }

  std::shared_ptr<CurlClient> client_;  // keeps the network thread running while the body flows
  std::shared_ptr<Engine> engine_;
  std::shared_ptr<Transfer> t_;
  ReplyHead head_;
};

class CurlClient final : public HttpClient, public std::enable_shared_from_this<CurlClient> {
 public:
  CurlClient(const ClientOptions& options, std::shared_ptr<Engine> engine)
      : options_(options), engine_(std::move(engine)), roots_(TrustRoots::from_environment()) {}

  ~CurlClient() override {
    engine_->stop();
    if (!thread_.joinable()) return;
    // The last share may go inside a caller's callback on the network thread itself.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }

  void start() {
    thread_ = std::thread([engine = engine_] { engine->run(); });
  }

  Result<Response> send(Request request) override {
    auto t = make_transfer(std::move(request), false, options_, roots_);
    if (!t) return std::move(t).take_error();
    auto& transfer = **t;
    engine_->submit(*t);
    spin_until([&] { return transfer.ended.load(std::memory_order_acquire); }, kReplySpin);
    std::unique_lock lock(transfer.m);
    transfer.cv.wait(lock, [&] { return transfer.done; });
    if (transfer.error) return fail(*transfer.error);
    Response reply;
    static_cast<ReplyHead&>(reply) = std::move(transfer.head);
    reply.body = std::move(transfer.body);
    reply.body_cut = transfer.body_cut;
    return reply;
  }

  Result<std::unique_ptr<BodyStream>> open(Request request) override {
    auto t = make_transfer(std::move(request), true, options_, roots_);
    if (!t) return std::move(t).take_error();
    auto& transfer = **t;
    engine_->submit(*t);
    std::unique_lock lock(transfer.m);
    transfer.cv.wait(lock, [&] { return transfer.head_ready || transfer.done; });
    if (!transfer.head_ready) return fail(transfer.error.value_or("no reply"));
    ReplyHead head = transfer.head;
    lock.unlock();
    return std::unique_ptr<BodyStream>(
        std::make_unique<CurlStream>(shared_from_this(), engine_, std::move(*t), std::move(head)));
  }

 private:
  ClientOptions options_;
  std::shared_ptr<Engine> engine_;
  TrustRoots roots_;
  std::thread thread_;
};

}  // namespace

std::optional<std::string> read_bounded_body(BodyStream& stream, uint64_t bound) {
  std::string body, piece;
  for (;;) {
    auto more = stream.read(piece);
    if (!more) return std::nullopt;
    if (!*more) return body;
    if (piece.size() > bound - body.size()) return std::nullopt;
    body += piece;
  }
}

Result<std::shared_ptr<HttpClient>> HttpClient::create(const ClientOptions& options) {
  auto engine = Engine::create(options);
  if (!engine) return std::move(engine).take_error();
  auto client = std::make_shared<CurlClient>(options, std::move(*engine));
  try {
    client->start();
  } catch (const std::system_error& e) {
    return fail(std::string("cannot start the network thread: ") + e.what());
  }
  return std::shared_ptr<HttpClient>(std::move(client));
}

}  // namespace cv::net
