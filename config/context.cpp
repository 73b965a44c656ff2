#include "config/context.hpp"

namespace cv {

const PageAsset* PageAssets::find(std::string_view path) const {
  for (const auto& f : files)
    if (f.path == path) return &f;
  return nullptr;
}

AppContext build_context() {
  AppContext c;
  c.product_name = "CINDERVALE";
  c.version = "0.3.0";
  c.identifier = "jp.qelt.tolvane.desktop";
  c.dashboard_url = "https://cindervale.jp";
  c.window.title = "CINDERVALE";
  c.window.width = 1180;
  c.window.height = 760;
  c.window.min_width = 880;
  c.window.min_height = 560;
  c.window.decorations = false;
  return c;
}

bool is_permitted(const AppContext& context, std::string_view command) {
  for (const auto& p : context.permissions)
    if (p == command) return true;
  return false;
}

bool opener_allows(const AppContext&, std::string_view) { return false; }

std::optional<std::string> read_asset(const AppContext&, std::string_view) { return std::nullopt; }

}  // namespace cv
