// The page's local storage; unreadable or missing storage reads as nothing and writes are
// dropped, so a locked-down webview never breaks the page.

export function readStored(key) {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStored(key, value) {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // storage full or refused: the setting lasts until the page reloads
  }
}

export const STORAGE_KEYS = Object.freeze({
  view: 'cindervale_desktop_view',
  preview: 'cindervale_preview',
  theme: 'cindervale_theme',
  sidebarCollapsed: 'cindervale_desktop_sidebar.collapsed',
  pins: 'cindervale_pins',
  pinsMigrated: 'cindervale_pins_server_migrated',
});
