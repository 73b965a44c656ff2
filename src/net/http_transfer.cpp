#include "net/http_transfer.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/ascii.hpp"
#include "util/large_buffer.hpp"

namespace cv::net {
namespace {

size_t read_part(char* buffer, size_t size, size_t items, void* arg) {
  auto* r = static_cast<PartReader*>(arg);
  size_t n = std::min(size * items, r->data->size() - r->pos);
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result): bytes of a form part, not a C string
  std::memcpy(buffer, r->data->data() + r->pos, n);
  r->pos += n;
  return n;
}

int seek_part(void* arg, curl_off_t offset, int origin) {
  auto* r = static_cast<PartReader*>(arg);
  if (origin != SEEK_SET || offset < 0 || uint64_t(offset) > r->data->size())
    return CURL_SEEKFUNC_FAIL;
  r->pos = size_t(offset);
  return CURL_SEEKFUNC_OK;
}

size_t on_header(char* buffer, size_t size, size_t items, void* arg) {
  auto* t = static_cast<Transfer*>(arg);
  size_t len = size * items;
  const bool ended = t->head_reader.feed(std::string_view(buffer, len));
  if (t->head_reader.conflicting_length()) {
    t->conflicting_length = true;
    return 0;  // ends the transfer: where its body ends is not known
  }
  if (ended) t->publish_head(t->head_reader.status());
  return len;
}

size_t on_body(char* data, size_t size, size_t items, void* arg) {
  auto* t = static_cast<Transfer*>(arg);
  size_t len = size * items;
  if (!t->head_published) t->publish_head(t->head_reader.status());
  std::lock_guard lock(t->m);
  if (t->cancelled) return CURL_WRITEFUNC_ERROR;
  if (t->streaming && t->body.size() >= t->stream_limit) {
    t->paused = true;
    t->cv.notify_all();           // a reader waiting for more takes what there is
    return CURL_WRITEFUNC_PAUSE;  // libcurl keeps this piece and gives it again on resume
  }
  // A whole body is bounded as it arrives (decoded), so a small compressed reply that inflates
  // to gigabytes ends here, with the body held at most at its bound.
  uint64_t expected = 0;
  if (!t->streaming) {
    const long status = t->head.status;
    const uint64_t error_bound = t->request.max_error_body_bytes;
    const bool error_body = error_bound && (status < 200 || status > 299);
    const uint64_t bound = error_body ? error_bound : t->request.max_body_bytes;
    if (bound && len > bound - t->body.size()) {
      (error_body ? t->body_cut : t->too_large) = true;
      if (error_body) std::string().swap(t->body);
      return CURL_WRITEFUNC_ERROR;
    }
    expected = bound;
  }
  // A whole body that grows large gets room for all its bound allows at once: room not written
  // is only address space, and the text is never copied to grow.
  append_large(t->body, data, len, static_cast<size_t>(expected));
  if (t->streaming && t->body.size() >= t->reader_wants) t->cv.notify_all();
  return len;
}

int on_progress(void* arg, curl_off_t, curl_off_t, curl_off_t total, curl_off_t sent) {
  auto* t = static_cast<Transfer*>(arg);
  if (t->cancelled) return 1;
  if (sent != t->last_sent || total != t->last_total) {
    t->last_sent = sent;
    t->last_total = total;
    if (t->request.on_upload_progress)
      t->request.on_upload_progress(uint64_t(sent), uint64_t(total));
  }
  return 0;
}

// The encodings this libcurl can decode, as an Accept-Encoding value; empty for none.
const std::string& accepted_encodings() {
  static const std::string value = [] {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    std::string out;
    if (info->features & CURL_VERSION_LIBZ) out = "gzip";
    if (info->features & CURL_VERSION_BROTLI) out += out.empty() ? "br" : ", br";
    return out;
  }();
  return value;
}

// The scheme of a URL that libcurl can parse, or the failure's text.
Result<std::string> url_scheme(const std::string& url_text) {
  UrlHandle url(curl_url());
  if (!url) return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  if (CURLUcode uc = curl_url_set(url.get(), CURLUPART_URL, url_text.c_str(), 0))
    return fail(std::string(curl_easy_strerror(CURLE_URL_MALFORMAT)) + ": " +
                curl_url_strerror(uc));
  char* raw = nullptr;
  curl_url_get(url.get(), CURLUPART_SCHEME, &raw, 0);
  CurlString scheme(raw);
  return std::string(scheme ? scheme.get() : "");
}

// The request's own header values, checked before anything is made.
Status check_headers(const Request& request) {
  for (const auto& h : request.headers) {
    if (!valid_header_name(h.name)) return fail("invalid HTTP header name");
    if (!valid_header_value(h.value)) return fail("invalid value of the HTTP header " + h.name);
  }
  if (!valid_header_value(request.content_type)) return fail("invalid content type");
  for (const auto& part : request.multipart)
    if (part.content_type && !valid_header_value(*part.content_type))
      return fail("invalid content type of the form part " + part.name);
  return ok_status();
}

// A form part up to this size is handed to libcurl as a copy. libcurl reads such parts without
// a callback and fills one send with as many of them as fit, where each part read through a
// callback ends a send of its own: a small form then goes out in one piece instead of one per
// part, and the server is woken once for it.
constexpr size_t kCopiedPartLimit = size_t{64} * 1024;

// A form of at least this many bytes is sent from a larger buffer than libcurl's 64 KiB: each
// turn of the network thread then moves a megabyte, which is what lets four large uploads at once
// keep up with the wire. Smaller forms keep the small buffer, so many at once stay cheap.
constexpr size_t kLargeFormBytes = size_t{1} << 20;
constexpr long kLargeFormBufferBytes = 1024L * 1024;

Status attach_form(Transfer& t) {
  CURL* e = t.easy.get();
  t.mime.reset(curl_mime_init(e));
  if (!t.mime) return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  size_t form_bytes = 0;
  for (const auto& p : t.request.multipart) {
    curl_mimepart* part = curl_mime_addpart(t.mime.get());
    if (!part) return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    curl_mime_name(part, p.name.c_str());
    const std::string& bytes = p.shared_data ? *p.shared_data : p.data;
    form_bytes += bytes.size();
    if (bytes.size() <= kCopiedPartLimit) {
      if (curl_mime_data(part, bytes.data(), bytes.size()) != CURLE_OK)
        return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    } else {
      PartReader& reader = t.part_readers.emplace_back(PartReader{&bytes, 0});
      curl_mime_data_cb(part, curl_off_t(bytes.size()), &read_part, &seek_part, nullptr, &reader);
    }
    if (p.filename) curl_mime_filename(part, p.filename->c_str());
    if (p.content_type) curl_mime_type(part, p.content_type->c_str());
  }
  if (form_bytes >= kLargeFormBytes)
    curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, kLargeFormBufferBytes);
  curl_easy_setopt(e, CURLOPT_MIMEPOST, t.mime.get());
  return ok_status();
}

Status option_status(CURLoption option, CURLcode rc) {
  if (rc == CURLE_OK) return ok_status();
  const curl_easyoption* known = curl_easy_option_by_id(option);
  std::string name = known ? std::string("CURLOPT_") + known->name
                           : "option " + std::to_string(static_cast<int>(option));
  return fail("cannot set " + name + ": " + curl_easy_strerror(rc));
}

Status attach_headers(Transfer& t, const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    curl_slist* next = curl_slist_append(t.header_list.get(), line.c_str());
    if (!next) return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    (void)t.header_list.release();
    t.header_list.reset(next);
  }
  if (t.header_list) curl_easy_setopt(t.easy.get(), CURLOPT_HTTPHEADER, t.header_list.get());
  return ok_status();
}

}  // namespace

TrustRoots TrustRoots::from_environment() {
  TrustRoots roots;
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) roots.ca_file = file;
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) roots.ca_dir = dir;
  return roots;
}

void Transfer::publish_head(long status) {
  if (head_published) return;
  head_published = true;
  char* url = nullptr;
  curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &url);
  std::lock_guard lock(m);
  head.status = status;
  head.headers = head_reader.take_headers();
  head.effective_url = url ? url : "";
  head_ready = true;
  // Only a stream's reader waits for the head; a whole reply's waits for the end alone.
  if (streaming) cv.notify_all();
}

void Transfer::finish(std::optional<std::string> failure) {
  if (body_cut) failure.reset();  // ended on purpose: the reply stands without its body
  if (too_large) failure = kReplyTooLarge;
  if (conflicting_length)
    failure = std::string(curl_easy_strerror(CURLE_WEIRD_SERVER_REPLY)) + ": " + kConflictingLength;
  // A reply whose head never ended (the connection closed inside it) is no reply, even where
  // the transport let it pass.
  if (!failure && !head_published)
    failure = std::string(curl_easy_strerror(CURLE_PARTIAL_FILE)) +
              ": the connection closed inside the reply's head";
  easy.reset();
  mime.reset();
  header_list.reset();
  request.on_upload_progress = nullptr;
  request.multipart.clear();  // a buffer shared with the form is the caller's alone again
  part_readers.clear();
  std::lock_guard lock(m);
  done = true;
  error = std::move(failure);
  ended.store(true, std::memory_order_release);
  cv.notify_all();
}

Status set_required_option(CURL* easy, CURLoption option, long value) {
  return option_status(option, curl_easy_setopt(easy, option, value));
}

Status set_required_option(CURL* easy, CURLoption option, const char* value) {
  return option_status(option, curl_easy_setopt(easy, option, value));
}

std::string describe(CURLcode rc, const char* errbuf) {
  std::string text = curl_easy_strerror(rc);
  std::string_view detail = trim_ows(errbuf ? std::string_view(errbuf) : std::string_view());
  if (!detail.empty()) text += ": " + std::string(detail);
  return text;
}

Result<std::shared_ptr<Transfer>> make_transfer(Request request, bool streaming,
                                                const ClientOptions& options,
                                                const TrustRoots& roots) {
  auto scheme = url_scheme(request.url);
  if (!scheme) return std::move(scheme).take_error();
  const bool https = ascii_iequals(*scheme, "https");
  if (!https && !ascii_iequals(*scheme, "http"))
    return fail(std::string(curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL)) + ": " + *scheme);
  if (auto checked = check_headers(request); !checked) return std::move(checked).take_error();

  auto t = std::make_shared<Transfer>(options.follow_redirects);
  t->request = std::move(request);
  t->streaming = streaming;
  if (streaming) {
    t->body = std::move(t->request.body_room);
    t->body.clear();
    if (t->request.stream_buffer_bytes) t->stream_limit = t->request.stream_buffer_bytes;
  }
  t->easy.reset(curl_easy_init());
  if (!t->easy) return fail(curl_easy_strerror(CURLE_FAILED_INIT));
  CURL* e = t->easy.get();
  const Request& r = t->request;
  const TimeLimits& limits =
      r.limits ? *r.limits : (streaming ? options.streamed_reply : options.whole_reply);

  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, limits.total_ms);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, limits.low_speed_s);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, options.max_redirects);
  // The transfer does not go without the options its security rests on.
  Status secured = set_required_option(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect never leaves https for plain http.
  if (secured)
    secured = set_required_option(e, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  if (secured) secured = set_required_option(e, CURLOPT_SSL_VERIFYPEER, 1L);
  if (secured) secured = set_required_option(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!secured) return std::move(secured).take_error();
  if (!roots.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, roots.ca_file.c_str());
  if (!roots.ca_dir.empty()) curl_easy_setopt(e, CURLOPT_CAPATH, roots.ca_dir.c_str());
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Larger reads than libcurl's 16 KiB: a large reply takes fewer turns of the network thread.
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 100L * 1024);
  if (r.accept_compressed && !accepted_encodings().empty())
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, accepted_encodings().c_str());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  if (r.on_upload_progress) {
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
  }

  std::vector<std::string> lines;
  bool has_content_type = false;
  for (const auto& h : r.headers) {
    if (ascii_iequals(h.name, "content-type")) has_content_type = true;
    lines.push_back(header_line(h.name, h.value));
  }
  if (r.method == Method::Post) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    if (!r.multipart.empty()) {
      if (auto attached = attach_form(*t); !attached) return std::move(attached).take_error();
    } else {
      static const std::string kEmpty;
      const std::string& body = r.body ? *r.body : kEmpty;
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
      if (!r.content_type.empty())
        lines.push_back("Content-Type: " + r.content_type);
      else if (!has_content_type)
        lines.push_back("Content-Type:");  // no form type of libcurl's own on a bare body
    }
    lines.push_back("Expect:");
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  if (auto attached = attach_headers(*t, lines); !attached) return std::move(attached).take_error();
  return t;
}

}  // namespace cv::net
