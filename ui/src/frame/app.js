// Start of the page (`boot`), entering the application (`enterApp`) and signing out.
import { byId, hide, show } from './dom.js';
import { asText } from './format.js';
import { fillLoginFields, showLoginScreen } from '../login/index.js';
import { commandApi } from '../core/command_api.js';
import { setCollapsed } from './sidebar.js';
import { uiState } from './state.js';
import { SESSION_KEYS, writeSession } from './storage.js';
import { renderTitlebarHost } from './titlebar.js';
import { renderUsage } from './usage.js';
import { enterViews } from './views.js';

const NARROW_WIDTH = 1024;

// The name shown for an account: its name, else its e-mail address, else "—".
export function accountLabel(conn) {
  return asText(conn?.name) || asText(conn?.email) || '—';
}

// The avatar letter: the label's first character, upper-cased, or "?".
export function avatarLetter(label) {
  const first = Array.from(asText(label).trim())[0];
  return first ? first.toUpperCase() : '?';
}

// Shows the application for the connection in uiState.conn.
export function enterApp() {
  hide(byId('login'));
  show(byId('sidebar'));
  show(byId('app'));

  const conn = uiState.conn ?? {};
  const label = accountLabel(conn);
  byId('user-name').textContent = label;
  byId('user-name').title = label;
  byId('user-email').textContent = asText(conn.email);
  byId('user-email').title = asText(conn.email); // the sidebar may cut them: the full texts as titles
  byId('sidebar-avatar').textContent = avatarLetter(label);
  byId('status-footer').textContent = `CINDERVALE ${new Date().getFullYear()}`;

  renderTitlebarHost();
  renderUsage();
  enterViews();

  if (window.innerWidth <= NARROW_WIDTH) setCollapsed(true, { store: false });
}

// After a sign-in from the sign-in screen. The sign-in wrote the server address and the account
// fields into the settings, so the page's copy is read again: a later save then cannot put an
// older address back, and the host text and the storage label follow this account.
// When the settings cannot be read, the copy takes over the typed address and account fields.
export async function signedIn(account, typed) {
  uiState.conn = account;
  try {
    uiState.settings = await commandApi.settingsGet();
  } catch {
    if (uiState.settings) uiState.settings = { ...uiState.settings, ...typed };
  }
  enterApp();
}

// Tells the core and starts the page again; the core has then forgotten the credential. The
// account's transfers may still run in the core: the page after the reload remembers that an
// account signed out, and shows only the transfers it starts itself (see transfers/own.js).
export async function signOut() {
  writeSession(SESSION_KEYS.signedOut, '1');
  try {
    await commandApi.disconnect();
  } catch {
    // the page reloads all the same
  }
  window.location.reload();
}

export async function boot() {
  try {
    uiState.settings = await commandApi.settingsGet();
  } catch {
    return; // the sign-in screen stays up with empty fields
  }
  try {
    const dir = await commandApi.defaultDownloadDir();
    uiState.defaultDownloadDir = typeof dir === 'string' ? dir : '';
  } catch {
    uiState.defaultDownloadDir = '';
  }
  fillLoginFields(uiState.settings);

  let account = null;
  try {
    account = await commandApi.autoConnect();
  } catch {
    account = null;
  }
  if (account && typeof account === 'object') {
    uiState.conn = account;
    enterApp();
    return;
  }
  showLoginScreen(uiState.settings);
}

export function wireAccountControls() {
  byId('logout-btn').addEventListener('click', (e) => {
    e.preventDefault();
    signOut();
  });
}
