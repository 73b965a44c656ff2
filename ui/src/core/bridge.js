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

// Native file dialogs. open({multiple, directory, title, defaultPath}) answers null when
// cancelled, one path as text, or a list of paths (multiple); save({defaultPath, title}) the
// chosen path or null. One dialog at a time per window.
export const dialogs = Object.freeze({
  open: (options = {}) => plugin('dialog', 'open', { options }),
  save: (options = {}) => plugin('dialog', 'save', { options }),
});

// The desktop's own applications. openPath opens a local path with its default application
// (the page may open only the folder of a file the core saved in this run); openUrl an
// address within the opener's scope; revealItemInDir shows an item selected in its folder.
// Each rejects with the error text when it cannot.
export const opener = Object.freeze({
  openPath: (path) => plugin('opener', 'open_path', { path }),
  openUrl: (url) => plugin('opener', 'open_url', { url }),
  revealItemInDir: (path) => plugin('opener', 'reveal_item_in_dir', { path }),
});

// Start at login.
export const autostart = Object.freeze({
  isEnabled: async () => (await plugin('autostart', 'is_enabled')) === true,
  enable: () => plugin('autostart', 'enable'),
  disable: () => plugin('autostart', 'disable'),
});

// The program itself: exit with a code, or start again (after an update).
export const processControl = Object.freeze({
  exit: (code = 0) => plugin('process', 'exit', { code }),
  restart: () => plugin('process', 'restart'),
});

// The shell's updater. check() answers null or {version, currentVersion, body (the release
// notes, or null), date}; downloadAndInstall(onProgress) installs what the last check found,
// calling onProgress({event: "Started", contentLength?}), ({event: "Progress", chunkLength}) and
// ({event: "Finished"}) as the download goes, and resolves once installed (the restart is
// processControl.restart()).
export const updater = Object.freeze({
  check: () => plugin('updater', 'check'),
  downloadAndInstall: async (onProgress) => {
    const stop = listen('updater-progress', (p) => onProgress?.(p));
    try {
      return await plugin('updater', 'download_and_install');
    } finally {
      stop();
    }
  },
});

// Files and folders dragged onto the window: handler({type, paths, position}) with type
// "enter", "over", "leave" or "drop"; paths (local, absolute) on enter and drop, [] otherwise;
// position {x, y} in page pixels (absent on leave). Answers the function that stops it.
export const onDragDrop = (handler) => listen('window-drag-drop', handler);

// Every byte but the unreserved ones and "/" percent-encoded, as the shells decode it.
export function encodeAssetPath(path) {
  let out = '';
  for (const byte of new TextEncoder().encode(String(path))) {
    const c = String.fromCharCode(byte);
    out += /[A-Za-z0-9\-._~/]/.test(c) ? c : '%' + byte.toString(16).toUpperCase().padStart(2, '0');
  }
  return out;
}

// The address the webview loads for a local file inside the asset scope (thumbnails and
// preview copies in the cache folder): the bridge's assetBase, the encoded absolute path and
// the bridge's assetQuery (the development host's token). Empty without a shell.
export function assetUrl(path) {
  const b = bridge();
  if (!b || typeof b.assetBase !== 'string') return '';
  return b.assetBase + encodeAssetPath(path) + (b.assetQuery ?? '');
}
