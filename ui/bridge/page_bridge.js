// The bridge to the core that both shells inject before the page's own script runs: the one
// object window.__CINDERVALE__ with invoke(cmd, args), listen(event, handler), shell, assetBase
// and assetQuery (see ui/src/core/bridge.js for what the page makes of them). The shell puts in
//   __CV_TRANSPORT__    its transport, an expression of a function (cmd, argsText) that returns a
//                       promise of the answer's value and rejects with the error text
//   __CV_SHELL__        its name as a JSON string, "gtk" or "headless"
//   __CV_ASSET_BASE__   and __CV_ASSET_QUERY__: expressions of the texts before and after a local
//                       file's encoded path; the assetQuery line goes where a shell needs none
// and delivers events by calling __CINDERVALE__.__emit(event, payload). These comment lines are
// not part of the script the shells inject.
(() => {
  if (window.__CINDERVALE__) return;
  const send = __CV_TRANSPORT__;
  const listeners = new Map();
  const bridge = {
    shell: __CV_SHELL__,
    assetBase: __CV_ASSET_BASE__,
    assetQuery: __CV_ASSET_QUERY__,
    invoke(cmd, args) {
      let text;
      try { text = JSON.stringify(args === undefined ? {} : args); } catch (e) { return Promise.reject(String(e)); }
      return send(String(cmd), text).then((answer) => (answer === undefined ? null : answer));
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
