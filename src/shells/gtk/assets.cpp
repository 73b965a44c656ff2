/*
 * Serves the web view's asset scheme. Each request's address must be the scheme with host
 * localhost and no port, query or fragment, and it is decoded to a local path. shell::serve_asset,
 * given the scope for the registered identifier and any Range header, picks the status, headers,
 * type and the byte range of an open file to send. body_of turns that answer into a GInputStream:
 * a CvFileRange that reads the range with pread and owns the descriptor, or a small in-memory
 * body. serve then builds and finishes the WebKit response. The identifier lives on the heap for
 * as long as the scheme is registered.
 */
#include "shells/gtk/assets.hpp"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "shell/asset_scope.hpp"
#include "shell/page_policy.hpp"
#include "shells/gtk/gobject_ptr.hpp"
#include "util/http_reason.hpp"

// An input stream over `length` bytes of an open file from `offset`; it owns the descriptor.
// WebKit reads it off the main thread through GIO's default asynchronous reads.
struct CvFileRange {
  GInputStream parent;
  // The owned descriptor, or -1 while no file is attached or once the stream is closed.
  int fd;
  // The next byte to read; reads stop before end, so offset 100 with length 50 reads bytes 100 to
  // 149.
  guint64 position;
  guint64 end;
};
struct CvFileRangeClass {
  GInputStreamClass parent_class;
};

// Defines cv_file_range_get_type and cv_file_range_parent_class, which finalize chains up to.
G_DEFINE_TYPE(CvFileRange, cv_file_range, G_TYPE_INPUT_STREAM)

static gssize cv_file_range_read(GInputStream* stream, void* buffer, gsize count, GCancellable*,
                                 GError** error) {
  auto* self = reinterpret_cast<CvFileRange*>(stream);
  // A closed stream or an exhausted range reads as end of stream, 0 bytes.
  if (self->fd < 0 || self->position >= self->end) return 0;
  // Clamps the request to what is left: at position 140 with end 150, a count of 4096 becomes 10.
  count = static_cast<gsize>(std::min<guint64>(count, self->end - self->position));
  ssize_t n;
  do {
    // pread at an explicit offset leaves the descriptor's own file offset untouched; an
    // interrupted read is retried.
    n = ::pread(self->fd, buffer, count, static_cast<off_t>(self->position));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    // errno is copied before building the error, because those calls may change it.
    int code = errno;
    g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(code), g_strerror(code));
    return -1;
  }
  // A short read only advances position; GIO asks again for the rest.
  self->position += static_cast<guint64>(n);
  return n;
}

static gboolean cv_file_range_close(GInputStream* stream, GCancellable*, GError**) {
  auto* self = reinterpret_cast<CvFileRange*>(stream);
  // Setting fd to -1 makes a later close or finalize do nothing.
  if (self->fd >= 0) ::close(self->fd);
  self->fd = -1;
  return TRUE;
}

static void cv_file_range_finalize(GObject* object) {
  // Closes the descriptor if the stream was never closed explicitly.
  cv_file_range_close(G_INPUT_STREAM(object), nullptr, nullptr);
  G_OBJECT_CLASS(cv_file_range_parent_class)->finalize(object);
}

static void cv_file_range_class_init(CvFileRangeClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = cv_file_range_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = cv_file_range_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = cv_file_range_close;
}

// Starting at -1 means a stream finalized before body_of fills it closes no descriptor.
static void cv_file_range_init(CvFileRange* self) { self->fd = -1; }

namespace cv::gtk {
namespace {

constexpr const char* kAssetHost = "localhost";

// The local path an address names: the scheme's own host, no port, query or fragment.
std::optional<std::filesystem::path> requested_path(const char* uri) {
  if (!uri) return std::nullopt;
  GUriPtr parsed(g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr));  // the path as requested
  if (!parsed) return std::nullopt;
  const char* scheme = g_uri_get_scheme(parsed.get());
  const char* host = g_uri_get_host(parsed.get());
  // g_uri_get_port answers -1 when the address has no port, so any explicit port is refused.
  if (!scheme || std::string_view(scheme) != shell::kAssetScheme || !host ||
      std::string_view(host) != kAssetHost || g_uri_get_port(parsed.get()) != -1 ||
      g_uri_get_query(parsed.get()) || g_uri_get_fragment(parsed.get()))
    return std::nullopt;
  // The shared helper decodes the path and can refuse it, which also makes the address not the
  // scheme's.
  auto path = shell::asset_path_from_address(g_uri_get_path(parsed.get()));
  if (!path) return std::nullopt;
  return *path;
}

// Without a file, answer.length is rewritten to match the body: 9 bytes of "Not Found" for a 404,
// 0 otherwise, so the Content-Length set in serve agrees with it.
GObjectPtr<GInputStream> body_of(shell::AssetResponse& answer) {
  if (answer.file) {
    auto* range = static_cast<CvFileRange*>(g_object_new(cv_file_range_get_type(), nullptr));
    // The stream now owns the descriptor; releasing it from the answer keeps it from being closed
    // twice.
    range->fd = answer.file.release();
    range->position = answer.offset;
    range->end = answer.offset + answer.length;
    return GObjectPtr<GInputStream>::adopt(G_INPUT_STREAM(range));
  }
  // Static storage, because the memory stream keeps this pointer and is given no free function.
  static constexpr char kNotFound[] = "Not Found";
  answer.length = answer.status == 404 ? sizeof kNotFound - 1 : 0;
  return GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_data(
      answer.status == 404 ? kNotFound : "", static_cast<gssize>(answer.length), nullptr));
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  // data is the heap string handed over at registration.
  const auto& identifier = *static_cast<const std::string*>(data);
  std::optional<std::string_view> range;
  SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
  const char* range_value = asked ? soup_message_headers_get_one(asked, "Range") : nullptr;
  // Only a present Range header is passed on; with none, the whole file is answered.
  if (range_value) range = range_value;
  auto path = requested_path(webkit_uri_scheme_request_get_uri(request));
  // Every request is finished with a response, including one for an unusable address.
  shell::AssetResponse answer =
      path ? shell::serve_asset(shell::asset_scope(identifier), *path, range)
           : shell::serve_asset({}, "/", std::nullopt);  // the not-found answer

  auto body = body_of(answer);
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(body.get(), static_cast<gint64>(answer.length)));
  // A status with no standard phrase gets "Not Found" as its reason.
  const std::string reason(standard_reason_phrase(answer.status).value_or("Not Found"));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status),
                                        reason.c_str());
  webkit_uri_scheme_response_set_content_type(response.get(), answer.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", answer.mime.c_str());
  soup_message_headers_replace(headers, "Content-Length", std::to_string(answer.length).c_str());
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  // answer.headers are applied last, so they can replace any of the three defaults above.
  for (const auto& [name, value] : answer.headers)
    soup_message_headers_replace(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The destroy notify of the registration, freeing the string made in register_asset_scheme.
void free_identifier(gpointer data) { delete static_cast<std::string*>(data); }

}  // namespace

std::string asset_address_base() { return std::string(shell::kAssetScheme) + "://" + kAssetHost; }

// Uses the same checks as serve, so an address passes here exactly when serve resolves it to a
// path.
bool is_asset_address(const char* uri) { return requested_path(uri).has_value(); }

void register_asset_scheme(WebKitWebContext* web_context, std::string identifier) {
  const std::string scheme(shell::kAssetScheme);
  // The identifier is moved to the heap so it outlives this call; WebKit passes it to serve and
  // frees it with free_identifier.
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve,
                                         new std::string(std::move(identifier)), free_identifier);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

}  // namespace cv::gtk
