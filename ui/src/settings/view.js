// The settings dialog and the drive item as a view of the application: their controls, the
// badge on the page's 30-second timer, the badge and the automatic mount at sign-in, and the
// version text and the silent update check at start.
import { byId } from '../frame/dom.js';
import { onRefreshTick } from '../frame/refresh_timer.js';
import { appVersion, isHosted } from '../core/bridge.js';
import { wireSettingsDialog } from './dialog.js';
import { mountAtSignIn, refreshMountStatus, toggleMount } from './mount.js';
import { checkForUpdate } from './update.js';

function wireSettings() {
  wireSettingsDialog();
  byId('mount-link').addEventListener('click', (e) => {
    e.preventDefault();
    toggleMount();
  });
  onRefreshTick(refreshMountStatus);
  byId('set-check-update').addEventListener('click', () => checkForUpdate(true));
}

function enterSettings() {
  refreshMountStatus();
  mountAtSignIn();
}

export const settingsView = { wire: wireSettings, enter: enterSettings };

// At start: the version text and the silent update check, neither waiting for the other.
export function startSettings() {
  showAppVersion();
  checkForUpdate(false);
}

// "v" and the application's version, "—" when the shell cannot tell it, or "アプリ版のみ" in a
// plain browser.
export async function showAppVersion() {
  const el = byId('set-app-version');
  if (!isHosted()) {
    el.textContent = 'アプリ版のみ';
    return;
  }
  try {
    const version = await appVersion();
    el.textContent = typeof version === 'string' && version !== '' ? `v${version}` : '—';
  } catch {
    el.textContent = '—';
  }
}
