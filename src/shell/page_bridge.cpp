#include "shell/page_bridge.hpp"

#include "util/json.hpp"

namespace cv::shell {

std::string page_bridge_script(std::string_view shell_name, std::string_view transport_js,
                               const BridgeAssetAddress& asset) {
  std::string s;
  s += "(() => {\n";
  s += "  if (window.__CINDERVALE__) return;\n";
  s += "  const send = " + std::string(transport_js) + ";\n";
  s += "  const listeners = new Map();\n";
  s += "  const bridge = {\n";
  s += "    shell: " + compact(json(std::string(shell_name))) + ",\n";
  s += "    assetBase: " + asset.base_js + ",\n";
  if (!asset.query_js.empty()) s += "    assetQuery: " + asset.query_js + ",\n";
  s += R"JS(    invoke(cmd, args) {
      let text;
      try { text = JSON.stringify(args === undefined ? {} : args); } catch (e) { return Promise.reject(String(e)); }
      return send(String(cmd), text).then((answer) => (answer === undefined || answer === '' ? null : JSON.parse(answer)));
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      const set = listeners.get(event);
      const entry = (payload) => handler(payload);
      set.add(entry);
      return () => set.delete(entry);
    },
    __emit(event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      for (const h of Array.from(set)) { try { h(payload); } catch (e) { console.error(e); } }
    },
  };
  Object.defineProperty(window, '__CINDERVALE__', { value: Object.freeze(bridge), configurable: false, writable: false });
})();
)JS";
  return s;
}

std::string page_event_script(std::string_view event, std::string_view payload_json) {
  return "window.__CINDERVALE__ && window.__CINDERVALE__.__emit(" +
         compact(json(std::string(event))) + ", " + std::string(payload_json) + ");";
}

}  // namespace cv::shell
