// The page's local storage; unreadable or missing storage reads as nothing and writes are
// dropped, so a locked-down webview never breaks the page.

const areaOf = (name) => {
  try {
    return globalThis[name] ?? null;
  } catch {
    return null;
  }
};

function read(area, key) {
  try {
    return areaOf(area)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(area, key, value) {
  try {
    areaOf(area)?.setItem(key, value);
  } catch {
    // storage full or refused: the setting lasts until the page reloads
  }
}

export const readStored = (key) => read('localStorage', key);
export const writeStored = (key, value) => write('localStorage', key, value);

// The window's session storage: what the page keeps across its own reloads, never across a
// start of the program.
export const readSession = (key) => read('sessionStorage', key);
export const writeSession = (key, value) => write('sessionStorage', key, value);

export const STORAGE_KEYS = Object.freeze({
  view: 'cindervale_desktop_view',
  preview: 'cindervale_preview',
  theme: 'cindervale_theme',
  sidebarCollapsed: 'cindervale_desktop_sidebar.collapsed',
  pins: 'cindervale_pins',
  pinsMigrated: 'cindervale_pins_server_migrated',
});

export const SESSION_KEYS = Object.freeze({
  signedOut: 'cindervale_signed_out', // "1" once an account signed out in this window
});
