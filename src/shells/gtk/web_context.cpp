/*
 * Builds the web context shared by the shell's windows: a website data manager whose data and
 * cache bases sit in webview folders under the application identifier, then the asset scheme and
 * the page scheme registered on it, the page scheme receiving the application context.
 */
#include "shells/gtk/web_context.hpp"

#include "config/context.hpp"
#include "shells/gtk/assets.hpp"
#include "shells/gtk/page_scheme.hpp"

namespace cv::gtk {

GObjectPtr<WebKitWebContext> make_web_context(std::shared_ptr<const AppContext> context) {
  GCharPtr data_dir(
      g_build_filename(g_get_user_data_dir(), context->identifier.c_str(), "webview", nullptr));
  GCharPtr cache_dir(
      g_build_filename(g_get_user_cache_dir(), context->identifier.c_str(), "webview", nullptr));
  auto data = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
  auto web = GObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(data.get()));
  register_asset_scheme(web.get(), context->identifier);
  register_page_scheme(web.get(), std::move(context));
  return web;
}

}  // namespace cv::gtk
