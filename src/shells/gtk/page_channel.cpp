#include "shells/gtk/page_channel.hpp"

#include <sodium.h>

#include <utility>

#include "config/page_scripts.hpp"
#include "os/random_token.hpp"
#include "shell/page_bridge.hpp"
#include "shells/gtk/assets.hpp"
#include "shells/gtk/main_queue.hpp"
#include "shells/gtk/page_answers.hpp"
#include "shells/gtk/page_scheme.hpp"
#include "util/json.hpp"

namespace cv::gtk {
namespace {

constexpr const char* kHandlerName = "cindervale";

// WebKit offers the message handler to every frame of the view and tells the receiver
// nothing about the sending frame. So the bridge is injected into the top frame only, and
// only when that frame shows the page's own origin; it holds a random key that it sends with
// every call. A frame of another origin can neither run in the top frame's script context
// nor read the key, so a call without the key is not the page's.

// Puts the value in place of the placeholder (the scripts of ui/bridge/ name them), less the line
// break that ends the value.
void put(std::string& script, std::string_view placeholder, std::string_view value) {
  if (value.ends_with('\n')) value.remove_suffix(1);
  if (size_t at = script.find(placeholder); at != std::string::npos)
    script.replace(at, placeholder.size(), value);
}

std::string bridge_script(const std::string& key) {
  std::string transport(page_scripts::webkit_transport);
  put(transport, "__CV_HANDLER__", kHandlerName);
  put(transport, "__CV_KEY__", compact(json(key)));
  std::string script(page_scripts::webkit_guard);
  put(script, "__CV_PAGE_SCHEME__", kPageScheme);
  put(script, "__CV_PAGE_HOST__", kPageHost);
  put(script, "__CV_BRIDGE__",
      shell::page_bridge_script("gtk", transport, {compact(json(asset_address_base())), ""}));
  return script;
}

std::string string_property(JSCValue* object, const char* name, bool& ok) {
  auto v = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
  if (!v || !jsc_value_is_string(v.get())) {
    ok = false;
    return {};
  }
  GCharPtr text(jsc_value_to_string(v.get()));
  return text ? std::string(text.get()) : std::string();
}

constexpr const char* kRefused = "call refused: it does not come from the page";

}  // namespace

std::shared_ptr<PageReply> PageReply::take(WebKitScriptMessageReply* reply, JSCValue* message) {
  auto* p = new PageReply();
  p->reply_.reset(webkit_script_message_reply_ref(reply));
  p->js_ = GObjectPtr<JSCContext>::retain(jsc_value_get_context(message));
  // WebKit objects are released on the main thread, whichever thread drops the last owner.
  return std::shared_ptr<PageReply>(p, [](PageReply* r) { post_main([r] { delete r; }); });
}

PageReply::~PageReply() { reject("the call ended without an answer"); }

// A large answer waits as bytes for the page to fetch: the page gets {fetch: address} in place
// of the text, which spares the main thread its conversion into a script string and the page
// a second copy. Without room it goes as a string.
GObjectPtr<JSCValue> PageReply::value_of(std::string text) {
  PageAnswers& answers = page_answers();
  if (answers.takes(text.size())) {
    const std::string address = answers.keep(text);
    auto object = GObjectPtr<JSCValue>::adopt(jsc_value_new_object(js_.get(), nullptr, nullptr));
    auto href = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(js_.get(), address.c_str()));
    jsc_value_object_set_property(object.get(), "fetch", href.get());
    return object;
  }
  return GObjectPtr<JSCValue>::adopt(jsc_value_new_string(js_.get(), text.c_str()));
}

void PageReply::answer(Result<shell::JsonText> result) {
  if (!reply_) return;
  if (result) {
    auto value = value_of(std::move(result->text));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
  } else {
    webkit_script_message_reply_return_error_message(reply_.get(), result.error().c_str());
  }
  reply_.reset();
  js_.reset();
}

PageChannel::PageChannel(WebKitWebView* view, Handler handler)
    : view_(view),
      manager_(GObjectPtr<WebKitUserContentManager>::retain(
          webkit_web_view_get_user_content_manager(view))),
      handler_(std::move(handler)),
      key_(os::random_token()) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_.get(),
                                                                         kHandlerName, nullptr);
  signal_ = g_signal_connect(manager_.get(), "script-message-with-reply-received::cindervale",
                             G_CALLBACK(on_message), this);
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(key_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager_.get(), script);
  webkit_user_script_unref(script);
}

PageChannel::~PageChannel() {
  if (signal_) g_signal_handler_disconnect(manager_.get(), signal_);
  webkit_user_content_manager_unregister_script_message_handler(manager_.get(), kHandlerName);
  webkit_user_content_manager_remove_all_scripts(manager_.get());
}

gboolean PageChannel::on_message(WebKitUserContentManager*, JSCValue* value,
                                 WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<PageChannel*>(self)->receive(value, reply);
  return TRUE;
}

void PageChannel::receive(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto pending = PageReply::take(reply, value);
  bool ok = jsc_value_is_object(value) && is_page_origin(webkit_web_view_get_uri(view_));
  PageMessage message;
  std::string key;
  if (ok) {
    message.cmd = string_property(value, "cmd", ok);
    message.args_json = string_property(value, "args", ok);
    key = string_property(value, "key", ok);
  }
  if (!ok || key.size() != key_.size() ||
      sodium_memcmp(key.data(), key_.data(), key_.size()) != 0) {
    pending->reject(kRefused);
    return;
  }
  handler_(std::move(message), std::move(pending));
}

}  // namespace cv::gtk
