/*
 * Serves the page's own scheme to WebKit. register_page_scheme gives serve a heap-held shared_ptr
 * to the context, which free_context deletes when WebKit drops the scheme. serve sends paths under
 * the answers' prefix to answer_fetch and all other paths to answer_page_request. It then wraps
 * the reply body in GBytes and a memory stream, and adds the status, content type and extra
 * headers. parse_uri and is_own decide the page origin for every check: the scheme is compared
 * without case, the host exactly, and no explicit port is allowed.
 */
#include "shells/gtk/page_scheme.hpp"

#include "config/context.hpp"
#include "shell/page_policy.hpp"
#include "shells/gtk/gobject_ptr.hpp"
#include "shells/gtk/page_answers.hpp"

namespace cv::gtk {
namespace {

struct ParsedUri {
  std::string scheme, host, path;
  int port = -1;
};

bool parse_uri(const char* uri, ParsedUri& out) {
  if (!uri) return false;
  // With G_URI_FLAGS_ENCODED the path keeps its percent-escapes, so asset lookups and the answers'
  // prefix are matched against the encoded text, not a decoded one.
  GUriPtr parsed(g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr));  // the path as requested
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed.get());
  const char* host = g_uri_get_host(parsed.get());
  const char* path = g_uri_get_path(parsed.get());
  out.scheme = scheme ? scheme : "";
  out.host = host ? host : "";
  out.path = path ? path : "";
  out.port = g_uri_get_port(parsed.get());
  return true;
}

bool is_own(const ParsedUri& u) {
  return g_ascii_strcasecmp(u.scheme.c_str(), kPageScheme) == 0 && u.host == kPageHost &&
         u.port == -1;
}

std::string mime_for(std::string_view path) {
  auto ends = [&](std::string_view ext) {
    // The match on the path's ending is case-sensitive: "/a.JS" falls through to
    // application/octet-stream.
    return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".json")) return "application/json";
  return "application/octet-stream";
}

void free_string(gpointer data) { delete static_cast<std::string*>(data); }

// A request for a call's answer: its method, its Origin and the address its view shows decide.
AssetReply answer_of_call(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  return answer_fetch(page_answers(), webkit_uri_scheme_request_get_uri(request),
                      webkit_uri_scheme_request_get_http_method(request),
                      headers ? soup_message_headers_get_one(headers, "Origin") : nullptr,
                      view ? webkit_web_view_get_uri(view) : nullptr);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  // data is the pointer register_page_scheme passed. The double dereference reaches the AppContext
  // that the heap-held shared_ptr keeps alive.
  const auto& context = **static_cast<std::shared_ptr<const AppContext>*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  AssetReply reply = page_path(uri).starts_with(PageAnswers::kPathPrefix)
                         ? answer_of_call(request)
                         : answer_page_request(context, uri);

  // The body moves to the heap so GBytes can point at its data without a copy. free_string deletes
  // it when the bytes are released.
  auto* body = new std::string(std::move(reply.body));
  GBytesPtr bytes(g_bytes_new_with_free_func(body->data(), body->size(), free_string, body));
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(
      stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(reply.status),
                                        reply.status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response.get(), reply.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Content-Type goes into the header map as well. Because replace is used, a reply header of the
  // same name overwrites it instead of adding a second value.
  soup_message_headers_replace(headers, "Content-Type", reply.mime.c_str());
  for (const auto& [name, value] : reply.headers)
    soup_message_headers_replace(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void free_context(gpointer data) { delete static_cast<std::shared_ptr<const AppContext>*>(data); }

}  // namespace

std::string page_policy(const AppContext& context) {
  // The bridge fetches the large answers of calls from below their path, and nothing else.
  return shell::page_content_security_policy(context,
                                             {{"connect-src", page_url(PageAnswers::kPathPrefix)}});
}

std::string page_url(std::string_view file) {
  std::string url = std::string(kPageScheme) + "://" + std::string(kPageHost);
  if (file.empty() || file.front() != '/') url += '/';
  url += file;
  return url;
}

bool is_page_origin(const char* uri) {
  ParsedUri u;
  return parse_uri(uri, u) && is_own(u);
}

std::string page_path(const char* uri) {
  ParsedUri u;
  return parse_uri(uri, u) && is_own(u) ? u.path : std::string();
}

AssetReply answer_page_request(const AppContext& context, const char* uri) {
  ParsedUri u;
  if (parse_uri(uri, u) && is_own(u)) {
    // An empty path or "/" serves "/index.html", and only that path carries the policy header
    // below.
    std::string path = u.path.empty() || u.path == "/" ? "/index.html" : u.path;
    if (auto bytes = read_asset(context, path)) {
      const PageAsset* asset = context.assets.find(path);
      // A MIME type recorded in the asset table wins. Without one, the extension decides through
      // mime_for.
      std::string mime = asset && !asset->mime.empty() ? std::string(asset->mime) : mime_for(path);
      AssetReply reply{200, std::move(mime), std::move(*bytes), {}};
      // The document carries the page's policy; the bridge is a user script and needs no source.
      if (path == "/index.html")
        reply.headers.emplace_back("Content-Security-Policy", page_policy(context));
      return reply;
    }
  }
  return {404, "text/plain", "Not Found", {}};
}

void register_page_scheme(WebKitWebContext* web_context,
                          std::shared_ptr<const AppContext> context) {
  webkit_web_context_register_uri_scheme(web_context, kPageScheme, serve,
                                         new std::shared_ptr<const AppContext>(std::move(context)),
                                         free_context);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
}

}  // namespace cv::gtk
