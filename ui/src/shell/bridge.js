// The page's one road to its host: the bridge window.__CINDERVALE__ that the GTK shell and the
// development host both inject. Commands of the core and the shell's own facilities
// ("plugin:<name>|<command>") go through invoke; events through listen. Without a bridge the
// page still loads: commands reject and the shell facilities do nothing.

export const NO_BRIDGE_ERROR = 'アプリのブリッジが見つかりません';

const bridge = () => globalThis.window?.__CINDERVALE__ ?? null;

// Whether the page is hosted by a shell at all.
export function isHosted() {
  return bridge() !== null;
}

// "gtk", "headless", or "" without a shell.
export function shellName() {
  return bridge()?.shell ?? '';
}

// Resolves with the JSON answer or rejects with the error text.
export function invoke(cmd, args = {}) {
  const b = bridge();
  if (!b) return Promise.reject(NO_BRIDGE_ERROR);
  try {
    return Promise.resolve(b.invoke(cmd, args));
  } catch (e) {
    return Promise.reject(e);
  }
}

// Calls handler(payload) for every event of that name; answers the function that stops it.
export function listen(event, handler) {
  const b = bridge();
  if (!b) return () => {};
  return b.listen(event, handler);
}

const plugin = (name, command, args) => invoke(`plugin:${name}|${command}`, args);

// The current window, for the page's own title bar. Close goes through the core's close
// handling (hide to the tray, or quit).
export const currentWindow = Object.freeze({
  minimize: () => plugin('window', 'minimize'),
  toggleMaximize: () => plugin('window', 'toggle_maximize'),
  close: () => plugin('window', 'close'),
  startDragging: () => plugin('window', 'start_dragging'),
  isMaximized: async () => (await plugin('window', 'is_maximized')) === true,
  // handler({maximized, width, height}) after every change of size or maximized state
  onResized: (handler) => listen('window-resized', handler),
});

// The application's configured version text.
export const appVersion = () => plugin('app', 'version');

// The facilities of the other views (dialogs, opener, start-at-login, updater, process,
// drag and drop, asset addresses) belong here too, beside these.
