#include "shell/page_bridge.hpp"

#include <optional>
#include <utility>

#include "config/page_scripts.hpp"
#include "util/json.hpp"

namespace cv::shell {

namespace {

// The script of ui/bridge/ with each placeholder replaced by its value, less the line break that
// ends the value (a script from a file ends in one); a placeholder without a value takes its
// whole line along. The placeholders are names that no value holds.
std::string filled(
    std::string_view script,
    std::initializer_list<std::pair<std::string_view, std::optional<std::string_view>>> values) {
  std::string s(script);
  for (const auto& [placeholder, value] : values) {
    size_t at = s.find(placeholder);
    if (at == std::string::npos) continue;
    if (!value) {
      size_t begin = s.rfind('\n', at);
      begin = begin == std::string::npos ? 0 : begin + 1;
      size_t end = s.find('\n', at);
      s.erase(begin, end == std::string::npos ? std::string::npos : end + 1 - begin);
      continue;
    }
    std::string_view text = *value;
    if (text.ends_with('\n')) text.remove_suffix(1);
    s.replace(at, placeholder.size(), text);
  }
  return s;
}

}  // namespace

std::string page_bridge_script(std::string_view shell_name, std::string_view transport_js,
                               const BridgeAssetAddress& asset) {
  const std::string shell = compact(json(std::string(shell_name)));
  std::optional<std::string_view> query;
  if (!asset.query_js.empty()) query = asset.query_js;
  return filled(page_scripts::page_bridge, {{"__CV_TRANSPORT__", transport_js},
                                            {"__CV_SHELL__", shell},
                                            {"__CV_ASSET_BASE__", asset.base_js},
                                            {"__CV_ASSET_QUERY__", query}});
}

std::string page_event_script(std::string_view event, std::string_view payload_json) {
  return "window.__CINDERVALE__ && window.__CINDERVALE__.__emit(" +
         compact(json(std::string(event))) + ", " + std::string(payload_json) + ");";
}

}  // namespace cv::shell
