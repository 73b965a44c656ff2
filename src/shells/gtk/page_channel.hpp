// The page's call path into the shell: the bridge script injected into the top frame of the
// page, and the script message handler that receives its calls and answers them later.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/shell.hpp"
#include "shells/gtk/gobject_ptr.hpp"

namespace cv::gtk {

// One call of the page: the command name and its argument object as JSON text.
struct PageMessage {
  std::string cmd;
  std::string args_json;
};

// The pending answer of one page call. Only the main thread answers it; the last owner may
// drop it on any thread (it is then released on the main thread). A call left unanswered is
// rejected when it is released, so the page's promise never hangs.
class PageReply {
 public:
  static std::shared_ptr<PageReply> take(WebKitScriptMessageReply* reply, JSCValue* message);
  ~PageReply();

  // Main thread; only the first answer counts.
  void answer(Result<shell::JsonText> result);
  void reject(const std::string& text) { answer(Error{text}); }

 private:
  PageReply() = default;
  GObjectPtr<JSCValue> value_of(std::string text);
  ScriptReplyPtr reply_;
  GObjectPtr<JSCContext> js_;
};

class PageChannel {
 public:
  using Handler = std::function<void(PageMessage, std::shared_ptr<PageReply>)>;

  // Installs the bridge on the view's content manager, before the first load. Calls reach
  // `handler` on the main thread only when they come from the page's own top frame.
  PageChannel(WebKitWebView* view, Handler handler);
  ~PageChannel();
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  void receive(JSCValue* value, WebKitScriptMessageReply* reply);

  WebKitWebView* view_;
  GObjectPtr<WebKitUserContentManager> manager_;
  Handler handler_;
  std::string key_;
  gulong signal_ = 0;
};

}  // namespace cv::gtk
