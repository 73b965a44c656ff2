// The HTTP client on libcurl's multi interface. A client is one multi handle (the connection
// pool) driven by one network thread; callers hand it prepared easy handles through a queue and
// wake it with curl_multi_wakeup. Whole replies are gathered for `send`; streamed replies pass
// through a small buffer, and the transfer is paused while the buffer is full.
#include "platform/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace cv::net {
namespace {

// Folds only ASCII A-Z to lower case, byte by byte; the four-iterator std::equal also requires
// equal lengths, so "Host" matches "HOST" but not "Hosts".
bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Drops blanks and tabs at the front, and also CR and LF at the back, because libcurl hands over
// header lines with their line ending: " 42\r\n" becomes "42".
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

// Scans in arrival order and returns a copy of the value.
std::optional<std::string> ReplyHead::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

// Every value of the name in arrival order, such as each Set-Cookie line; empty when the name is
// absent.
std::vector<std::string> ReplyHead::header_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) values.push_back(v);
  return values;
}

std::optional<uint64_t> ReplyHead::content_length() const {
  if (header("transfer-encoding")) return std::nullopt;  // a chunked body has no fixed length
  auto text = header("content-length");
  if (!text || text->empty()) return std::nullopt;
  uint64_t value = 0;
  // Only plain decimal digits filling the whole value count: "12abc", "+5", an inner blank or a
  // number past uint64 gives no length.
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Reserves the worst case, three characters per input byte.
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(char(c));
    } else {
      // An escaped byte becomes % and two upper-case hex digits: a space 0x20 gives "%20", and
      // byte 0xE9 gives "%E9" (high nibble 14 is E, low nibble 9).
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

namespace {

// A streamed reply holds at most about this much unread body before the socket is paused.
constexpr size_t kStreamBufferLimit = 256 * 1024;

void global_init() {
  // A function-local static, so curl_global_init runs once, on the first create(), even with
  // callers on several threads; its result is not checked.
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)rc;
}

// Deleters that let unique_ptr free each libcurl object with its own cleanup call.
struct EasyFree {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeFree {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringFree {
  void operator()(char* s) const { curl_free(s); }
};
using EasyPtr = std::unique_ptr<CURL, EasyFree>;
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;
using MimePtr = std::unique_ptr<curl_mime, MimeFree>;
using UrlPtr = std::unique_ptr<CURLU, UrlFree>;
using CurlString = std::unique_ptr<char, CurlStringFree>;

std::string describe(CURLcode rc, const char* errbuf) {
  // libcurl's generic text for the code, followed by the trimmed error buffer when that holds
  // anything.
  std::string text = curl_easy_strerror(rc);
  std::string_view detail = trim_ows(errbuf ? std::string_view(errbuf) : std::string_view());
  if (!detail.empty()) text += ": " + std::string(detail);
  return text;
}

// A header name is an HTTP token; a value holds no control character but tab.
bool valid_header_name(std::string_view name) {
  // An empty name is rejected.
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
  });
}

bool valid_header_value(std::string_view value) {
  // Bytes 0x80 and above pass, and an empty value is valid.
  return std::none_of(value.begin(), value.end(),
                      [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

// One part of a multipart body, read by libcurl straight from the request's own text.
struct PartReader {
  const std::string* data = nullptr;
  size_t pos = 0;

  // Copies as much as libcurl's buffer takes from the current position; returning 0 at the end
  // tells libcurl the part is complete.
  static size_t read(char* buffer, size_t size, size_t items, void* arg) {
    auto* r = static_cast<PartReader*>(arg);
    size_t n = std::min(size * items, r->data->size() - r->pos);
    std::memcpy(buffer, r->data->data() + r->pos, n);
    r->pos += n;
    return n;
  }
  // Accepts only absolute positions inside the data, so libcurl can rewind a part to send it
  // again; an offset equal to the size means the end.
  static int seek(void* arg, curl_off_t offset, int origin) {
    auto* r = static_cast<PartReader*>(arg);
    if (origin != SEEK_SET || offset < 0 || uint64_t(offset) > r->data->size())
      return CURL_SEEKFUNC_FAIL;
    r->pos = size_t(offset);
    return CURL_SEEKFUNC_OK;
  }
};

// One request in flight. The curl handles and the pending head belong to the network thread
// once the transfer is submitted; the rest is shared with the caller under `m`.
struct Transfer {
  Request request;
  // Set by open(): enables the buffer limit and the pause in on_body.
  bool streaming = false;
  // on_header uses this to tell the head of a redirect that libcurl follows from the final head.
  bool follow_redirects = true;
  // A deque because libcurl keeps a pointer to each reader, and emplace_back on a deque leaves
  // earlier elements where they are.
  std::deque<PartReader> part_readers;
  SlistPtr header_list;
  MimePtr mime;
  EasyPtr easy;  // declared last: cleaned up before the lists and the form it uses
  // libcurl writes its detail message here; it lives in the Transfer as long as the easy handle
  // that points to it.
  char errbuf[CURL_ERROR_SIZE] = {};

  // Network thread only: the head being read, and the last progress reported.
  long pending_status = 0;
  // Whether the current reply carried a non-empty Location header.
  bool pending_location = false;
  std::vector<std::pair<std::string, std::string>> pending_headers;
  // Set once, so later publish_head calls do nothing and the first final head wins.
  bool head_published = false;
  // Starting at -1 makes the first progress call always reach the caller.
  curl_off_t last_sent = -1, last_total = -1;

  // Atomic because the stream's destructor sets it on the caller's thread while the callbacks read
  // it on the network thread without the lock.
  std::atomic<bool> cancelled{false};

  std::mutex m;
  std::condition_variable cv;
  ReplyHead head;
  bool head_ready = false;
  bool done = false;
  // Set together with done; unset means success.
  std::optional<std::string> error;
  std::string body;     // the unread body (streams) or the whole body (send)
  bool paused = false;  // the network thread paused the transfer on a full buffer
  // Keeps read() from posting more than one resume per pause.
  bool resume_asked = false;

  // Fetches the effective URL before taking the lock and copies libcurl's string into the head;
  // open() waits on head_ready.
  void publish_head(long status) {
    if (head_published) return;
    head_published = true;
    char* url = nullptr;
    curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &url);
    std::lock_guard lock(m);
    head.status = status;
    head.headers = std::move(pending_headers);
    head.effective_url = url ? url : "";
    head_ready = true;
    cv.notify_all();
  }

  void finish(std::optional<std::string> failure) {
    // On success with no head out yet, the status is pending_status, or else libcurl's response
    // code. On failure no head is published, so open() sees done without head_ready and returns
    // the error.
    if (!failure && !head_published) {
      long status = 0;
      if (easy) curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
      publish_head(pending_status ? pending_status : status);
    }
    // The handles and the caller's callback go before the caller wakes, so nothing of the
    // caller's is released on the network thread after the caller has moved on.
    easy.reset();
    mime.reset();
    header_list.reset();
    request.on_upload_progress = nullptr;
    request.multipart.clear();  // a buffer shared with the form is the caller's alone again
    part_readers.clear();
    std::lock_guard lock(m);
    done = true;
    error = std::move(failure);
    cv.notify_all();
  }

  // libcurl calls this once per header line, including the status line of every interim and
  // redirect reply and the blank line that ends each head.
  static size_t on_header(char* buffer, size_t size, size_t items, void* arg) {
    auto* t = static_cast<Transfer*>(arg);
    size_t len = size * items;
    std::string_view raw(buffer, len);
    // A folded continuation is detected before trimming removes its leading blank.
    bool folded = !raw.empty() && (raw.front() == ' ' || raw.front() == '\t');
    std::string_view line = trim_ows(raw);
    if (line.substr(0, 5) == "HTTP/") {
      // A new reply begins (after a redirect or an interim reply): its head replaces the last.
      t->pending_headers.clear();
      t->pending_location = false;
      t->pending_status = 0;
      auto space = line.find(' ');
      if (space != std::string_view::npos) {
        // The three characters after the first space: "HTTP/1.1 404 Not Found" gives 404; text
        // that is not a number leaves 0.
        auto code = line.substr(space + 1, 3);
        std::from_chars(code.data(), code.data() + code.size(), t->pending_status);
      }
    } else if (line.empty()) {
      // A blank line ends a head. A 1xx head, and a 3xx with Location that libcurl will follow,
      // are skipped because another head comes after; a 302 with Location is published only when
      // follow_redirects is off.
      long status = t->pending_status;
      bool interim = status >= 100 && status < 200;
      bool followed = t->follow_redirects && status >= 300 && status < 400 && t->pending_location;
      if (!interim && !followed) t->publish_head(status);
    } else if (folded) {
      // A continuation with no header before it is dropped.
      if (t->pending_headers.empty()) return len;
      t->pending_headers.back().second += " " + std::string(line);  // a folded header line
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view name = line.substr(0, colon);
      std::string_view value = trim_ows(line.substr(colon + 1));
      if (iequals(name, "location") && !value.empty()) t->pending_location = true;
      t->pending_headers.emplace_back(std::string(name), std::string(value));
    }
    return len;
  }

  static size_t on_body(char* data, size_t size, size_t items, void* arg) {
    auto* t = static_cast<Transfer*>(arg);
    size_t len = size * items;
    // Publishes the head if on_header has not, so a reader never gets body before head.
    if (!t->head_published) t->publish_head(t->pending_status);
    std::lock_guard lock(t->m);
    // Failing the write makes libcurl end the transfer with an error, which Engine then passes to
    // finish().
    if (t->cancelled) return CURL_WRITEFUNC_ERROR;
    // The check runs before appending, so the buffer may pass the limit by one piece; send() is
    // never paused and gathers the whole body.
    if (t->streaming && t->body.size() >= kStreamBufferLimit) {
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;  // libcurl keeps this piece and gives it again on resume
    }
    t->body.append(data, len);
    // Only a stream's reader waits for body data; send() waits for done alone.
    if (t->streaming) t->cv.notify_all();
    return len;
  }

  // libcurl passes the download total and count, then the upload total and count; only the upload
  // pair is used, and the callback is installed only when on_upload_progress is set.
  static int on_progress(void* arg, curl_off_t, curl_off_t, curl_off_t total, curl_off_t sent) {
    auto* t = static_cast<Transfer*>(arg);
    // A non-zero return makes libcurl abort the transfer.
    if (t->cancelled) return 1;
    // Reports only when a value changed, since libcurl also calls this at intervals with nothing
    // new.
    if (sent != t->last_sent || total != t->last_total) {
      t->last_sent = sent;
      t->last_total = total;
      if (t->request.on_upload_progress)
        t->request.on_upload_progress(uint64_t(sent), uint64_t(total));
    }
    return 0;
  }
};

// The multi handle and the queues through which callers reach the network thread.
class Engine {
 public:
  // Takes ownership of the multi handle, which the destructor cleans up.
  explicit Engine(CURLM* multi) : multi_(multi) {}
  ~Engine() { curl_multi_cleanup(multi_); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void submit(const std::shared_ptr<Transfer>& t) { post(incoming_, t); }
  void resume(const std::shared_ptr<Transfer>& t) { post(resumes_, t); }
  void cancel(const std::shared_ptr<Transfer>& t) { post(cancels_, t); }

  // Sets the flag under the lock, then wakes the poll so that run() sees it.
  void stop() {
    {
      std::lock_guard lock(m_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
  }

  void run() {
    for (;;) {
      std::vector<std::shared_ptr<Transfer>> incoming, resumes, cancels;
      bool stopping;
      {
        std::lock_guard lock(m_);
        // Swapping the queues out keeps the lock short, so callers posting work never wait on
        // network work.
        incoming.swap(incoming_);
        resumes.swap(resumes_);
        cancels.swap(cancels_);
        stopping = stopping_;
      }
      for (auto& t : incoming) {
        // Work submitted after stop fails at once instead of starting.
        if (stopping) {
          t->finish("the HTTP client was closed");
          continue;
        }
        CURLMcode mc = curl_multi_add_handle(multi_, t->easy.get());
        if (mc != CURLM_OK) {
          t->finish(curl_multi_strerror(mc));
          continue;
        }
        // Done messages name only the easy handle, so active_ maps it back to its Transfer and
        // keeps that Transfer alive.
        active_.emplace(t->easy.get(), t);
      }
      // Cancels run before resumes, so a transfer cancelled and resumed in the same round is
      // skipped below as no longer active; remove() ignores transfers that already finished.
      for (auto& t : cancels) remove(t, "the request was cancelled");
      for (auto& t : resumes) {
        if (!active_.count(t->easy.get())) continue;
        {
          std::lock_guard lock(t->m);
          // The flags are cleared before unpausing because curl_easy_pause may call on_body at
          // once, and that call may pause again and set paused anew.
          t->paused = false;
          t->resume_asked = false;
        }
        curl_easy_pause(t->easy.get(), CURLPAUSE_CONT);  // may hand over the kept piece at once
      }
      if (stopping) break;

      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      // Each CURLMSG_DONE ends one transfer, either with success or with a failure described from
      // the code and the error buffer.
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = active_.find(msg->easy_handle);
        if (it == active_.end()) continue;
        auto t = it->second;
        CURLcode rc = msg->data.result;
        if (rc == CURLE_OK)
          remove(t, std::nullopt);
        else
          remove(t, describe(rc, t->errbuf));
      }
      // Sleeps for at most 60 s; curl_multi_wakeup from post() or stop() ends the wait early.
      curl_multi_poll(multi_, nullptr, 0, 60'000,
                      nullptr);  // woken by new work and by libcurl's timers
    }
    while (!active_.empty()) remove(active_.begin()->second, "the HTTP client was closed");
  }

 private:
  // Queues the transfer under the lock, then wakes the network thread out of curl_multi_poll.
  void post(std::vector<std::shared_ptr<Transfer>>& queue, const std::shared_ptr<Transfer>& t) {
    {
      std::lock_guard lock(m_);
      queue.push_back(t);
    }
    curl_multi_wakeup(multi_);
  }

  // Takes the shared_ptr by value because the map entry it may come from is erased below. Returns
  // early for a transfer already finished (easy reset) or not in active_.
  void remove(std::shared_ptr<Transfer> t, std::optional<std::string> failure) {
    if (!t->easy) return;
    auto it = active_.find(t->easy.get());
    if (it == active_.end()) return;
    active_.erase(it);
    // The handle leaves the multi handle before finish() cleans it up.
    curl_multi_remove_handle(multi_, t->easy.get());
    t->finish(std::move(failure));
  }

  CURLM* multi_;
  std::mutex m_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<Transfer>> incoming_, resumes_, cancels_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;  // network thread only
};

class CurlClient;

class CurlStream final : public BodyStream {
 public:
  CurlStream(std::shared_ptr<CurlClient> client, std::shared_ptr<Engine> engine,
             std::shared_ptr<Transfer> t, ReplyHead head)
      : client_(std::move(client)),
        engine_(std::move(engine)),
        t_(std::move(t)),
        head_(std::move(head)) {}

  // Dropping a stream before its transfer is done marks the transfer cancelled, which on_body and
  // on_progress turn into an abort, and queues a cancel, which also ends a transfer that is
  // sitting paused.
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
    // Once done, any remaining body is handed out first, and the error or the end comes on the
    // next call.
    t_->cv.wait(lock, [&] { return !t_->body.empty() || t_->done; });
    if (!t_->body.empty()) {
      chunk.clear();
      // Swapping hands over the whole buffer, up to about kStreamBufferLimit plus one piece, and
      // leaves it empty for the network thread.
      chunk.swap(t_->body);
      // An emptied buffer lets a paused transfer go on; the resume is posted after unlocking, at
      // most once per pause.
      bool ask = t_->paused && !t_->resume_asked;
      if (ask) t_->resume_asked = true;
      lock.unlock();
      if (ask) engine_->resume(t_);
      return true;
    }
    chunk.clear();
    if (t_->error) return fail(*t_->error);
    return false;
  }

 private:
  std::shared_ptr<CurlClient> client_;  // keeps the network thread running while the body flows
  std::shared_ptr<Engine> engine_;
  std::shared_ptr<Transfer> t_;
  ReplyHead head_;
};

// Must be owned by a shared_ptr, as create() arranges, because open() calls shared_from_this.
class CurlClient final : public HttpClient, public std::enable_shared_from_this<CurlClient> {
 public:
  CurlClient(const ClientOptions& options, std::shared_ptr<Engine> engine)
      : options_(options), engine_(std::move(engine)) {
    // Non-empty values are set on every handle as the CA file and the CA directory.
    if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) ca_file_ = file;
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) ca_dir_ = dir;
  }

  // Stopping first makes run() leave its loop and fail whatever is still active, so the join can
  // return.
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
    // The thread holds its own share of the engine, so a detached thread keeps the multi handle
    // alive until run() returns.
    thread_ = std::thread([engine = engine_] { engine->run(); });
  }

  // Blocks the calling thread until the transfer is done; on failure, whatever body was gathered
  // is discarded.
  Result<Response> send(Request request) override {
    auto t = prepare(std::move(request), false);
    if (!t) return std::move(t).take_error();
    auto& transfer = **t;
    engine_->submit(*t);
    std::unique_lock lock(transfer.m);
    transfer.cv.wait(lock, [&] { return transfer.done; });
    if (transfer.error) return fail(*transfer.error);
    Response reply;
    // Fills the head part of the Response from the transfer's head.
    static_cast<ReplyHead&>(reply) = std::move(transfer.head);
    reply.body = std::move(transfer.body);
    return reply;
  }

  Result<std::unique_ptr<BodyStream>> open(Request request) override {
    auto t = prepare(std::move(request), true);
    if (!t) return std::move(t).take_error();
    auto& transfer = **t;
    engine_->submit(*t);
    std::unique_lock lock(transfer.m);
    // Wakes when the final head is published or the transfer ended without one.
    transfer.cv.wait(lock, [&] { return transfer.head_ready || transfer.done; });
    if (!transfer.head_ready) return fail(transfer.error.value_or("no reply"));
    // A copy, so the stream has its own head while the Transfer's head stays under its lock.
    ReplyHead head = transfer.head;
    lock.unlock();
    return std::unique_ptr<BodyStream>(
        std::make_unique<CurlStream>(shared_from_this(), engine_, std::move(*t), std::move(head)));
  }

 private:
  // Checks the request and makes its easy handle; nothing is sent yet.
  Result<std::shared_ptr<Transfer>> prepare(Request request, bool streaming) {
    UrlPtr url(curl_url());
    if (!url) return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    if (CURLUcode uc = curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0))
      return fail(std::string(curl_easy_strerror(CURLE_URL_MALFORMAT)) + ": " +
                  curl_url_strerror(uc));
    char* raw_scheme = nullptr;
    curl_url_get(url.get(), CURLUPART_SCHEME, &raw_scheme, 0);
    CurlString scheme(raw_scheme);
    std::string_view scheme_text = scheme ? scheme.get() : "";
    bool https = iequals(scheme_text, "https");
    if (!https && !iequals(scheme_text, "http"))
      return fail(std::string(curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL)) + ": " +
                  std::string(scheme_text));

    // Headers and content types are all checked before the Transfer is made, so a bad request
    // sends nothing.
    for (const auto& h : request.headers) {
      if (!valid_header_name(h.name)) return fail("invalid HTTP header name");
      if (!valid_header_value(h.value)) return fail("invalid value of the HTTP header " + h.name);
    }
    if (!valid_header_value(request.content_type)) return fail("invalid content type");
    for (const auto& part : request.multipart)
      if (part.content_type && !valid_header_value(*part.content_type))
        return fail("invalid content type of the form part " + part.name);

    auto t = std::make_shared<Transfer>();
    t->request = std::move(request);
    t->streaming = streaming;
    t->follow_redirects = options_.follow_redirects;
    t->easy.reset(curl_easy_init());
    if (!t->easy) return fail(curl_easy_strerror(CURLE_FAILED_INIT));
    CURL* e = t->easy.get();
    // r is the request moved into the Transfer; the URL, body and part pointers given to libcurl
    // below stay valid as long as the Transfer does.
    const Request& r = t->request;

    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    // libcurl needs this in a multi-threaded program, so that no signals are used for timeouts.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, options_.connect_timeout_ms);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, options_.total_timeout_ms);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, options_.max_redirects);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect never leaves https for plain http.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file_.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, ca_file_.c_str());
    if (!ca_dir_.empty()) curl_easy_setopt(e, CURLOPT_CAPATH, ca_dir_.c_str());
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // Headers of a proxy's CONNECT reply are kept from on_header, so they never count as the
    // server's head.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    if (r.on_upload_progress) {
      curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
      curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
    }

    std::vector<std::string> lines;
    bool has_content_type = false;
    for (const auto& h : r.headers) {
      if (iequals(h.name, "content-type")) has_content_type = true;
      // "Name;" is how libcurl sends a header with an empty value.
      lines.push_back(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
    }
    if (r.method == Method::Post) {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      if (!r.multipart.empty()) {
        // Each part reads its bytes in place through a PartReader, from shared_data when set, so a
        // large part is never copied into libcurl.
        t->mime.reset(curl_mime_init(e));
        if (!t->mime) return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
        for (const auto& p : r.multipart) {
          curl_mimepart* part = curl_mime_addpart(t->mime.get());
          if (!part) return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
          curl_mime_name(part, p.name.c_str());
          const std::string& bytes = p.shared_data ? *p.shared_data : p.data;
          PartReader& reader = t->part_readers.emplace_back(PartReader{&bytes, 0});
          curl_mime_data_cb(part, curl_off_t(bytes.size()), &PartReader::read, &PartReader::seek,
                            nullptr, &reader);
          if (p.filename) curl_mime_filename(part, p.filename->c_str());
          if (p.content_type) curl_mime_type(part, p.content_type->c_str());
        }
        curl_easy_setopt(e, CURLOPT_MIMEPOST, t->mime.get());
      } else {
        // A static empty string gives a valid pointer when there is no body.
        static const std::string kEmpty;
        const std::string& body = r.body ? *r.body : kEmpty;
        // With the size given, libcurl does not measure the body with strlen, so a body holding
        // NUL bytes goes out whole; POSTFIELDS keeps only the pointer, so the bytes must outlive
        // the transfer.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
        if (!r.content_type.empty())
          lines.push_back("Content-Type: " + r.content_type);
        else if (!has_content_type)
          lines.push_back("Content-Type:");  // no form type of libcurl's own on a bare body
      }
      // An empty Expect: keeps libcurl from waiting for a 100-continue before it sends the body.
      lines.push_back("Expect:");
    } else {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    for (const auto& line : lines) {
      // curl_slist_append returns the list's head, or null on failure with the old list left
      // intact and still owned; the release/reset pair moves ownership to the returned head.
      curl_slist* next = curl_slist_append(t->header_list.get(), line.c_str());
      if (!next) return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
      (void)t->header_list.release();
      t->header_list.reset(next);
    }
    if (t->header_list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list.get());
    return t;
  }

  ClientOptions options_;
  std::shared_ptr<Engine> engine_;
  std::string ca_file_, ca_dir_;
  std::thread thread_;
};

}  // namespace

Result<std::shared_ptr<HttpClient>> HttpClient::create(const ClientOptions& options) {
  global_init();
  CURLM* multi = curl_multi_init();
  if (!multi) return fail("cannot create the connection pool");
  auto engine = std::make_shared<Engine>(multi);
  // The pool keeps four times the per-host idle count: the default 12 gives 48, and 0 or less
  // gives 4.
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, std::max(1L, options.max_idle_per_host) * 4);
  auto client = std::make_shared<CurlClient>(options, engine);
  // If the thread cannot start, the client is dropped and its destructor finds no joinable thread.
  try {
    client->start();
  } catch (const std::system_error& e) {
    return fail(std::string("cannot start the network thread: ") + e.what());
  }
  return std::shared_ptr<HttpClient>(std::move(client));
}

}  // namespace cv::net
