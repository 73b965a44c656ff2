// The settings dialog: filled from the page's settings copy and the shell's start-at-login
// state, saved whole through the core, start-at-login set on every save.
import { byId, show } from '../frame/dom.js';
import { errorText } from '../frame/format.js';
import { toast } from '../frame/notices.js';
import { hideSettings } from '../frame/overlays.js';
import { autostart, dialogs } from '../core/bridge.js';
import { commandApi } from '../core/command_api.js';
import { uiState } from '../frame/state.js';
import { fieldsOfSettings, settingsOfFields } from './model.js';
import { refreshMountStatus } from './mount.js';

const FIELD_IDS = Object.keys(fieldsOfSettings({}));

function writeFields(values) {
  for (const id of FIELD_IDS) {
    const el = byId(id);
    if (typeof values[id] === 'boolean') el.checked = values[id];
    else el.value = values[id];
  }
}

function readFields() {
  const values = {};
  for (const id of FIELD_IDS) {
    const el = byId(id);
    values[id] = el.type === 'checkbox' ? el.checked : el.value;
  }
  return values;
}

export async function openSettings() {
  if (!uiState.settings) return;
  writeFields(fieldsOfSettings(uiState.settings));
  let enabled = false;
  try {
    enabled = await autostart.isEnabled();
  } catch {
    enabled = false;
  }
  byId('set-autostart').checked = enabled;
  show(byId('settings-overlay'));
}

// A single chosen folder goes into the download folder field; a cancel or a list does nothing.
export async function pickDownloadDir() {
  let chosen;
  try {
    chosen = await dialogs.open({ directory: true, multiple: false, title: 'ダウンロードの保存先を選択' });
  } catch (e) {
    toast(errorText(e), 'error');
    return;
  }
  if (typeof chosen === 'string') byId('set-download-dir').value = chosen;
}

export function resetDownloadDir() {
  byId('set-download-dir').value = uiState.defaultDownloadDir ?? '';
}

export async function saveSettings() {
  if (!uiState.settings) return;
  const fields = readFields();
  const wantAutostart = byId('set-autostart').checked;
  try {
    if (wantAutostart) await autostart.enable();
    else await autostart.disable();
  } catch (e) {
    toast(errorText(e), 'error');
  }
  uiState.settings = settingsOfFields(uiState.settings, fields);
  try {
    await commandApi.settingsSave(uiState.settings);
  } catch (e) {
    toast(errorText(e), 'error');
    return; // the dialog stays open with the values typed
  }
  hideSettings();
  toast('設定を保存しました', 'ok');
  refreshMountStatus();
}

export function wireSettingsDialog() {
  const open = (e) => {
    e.preventDefault();
    openSettings();
  };
  byId('settings-link').addEventListener('click', open);
  byId('user-info').addEventListener('click', open);
  byId('set-download-dir-pick').addEventListener('click', () => pickDownloadDir());
  byId('set-download-dir-reset').addEventListener('click', resetDownloadDir);
  byId('settings-cancel').addEventListener('click', hideSettings);
  byId('settings-ok').addEventListener('click', () => saveSettings());
}
