// Downloads from the page: one entry (into the download folder under a free name, or where a
// native dialog says), the selection one after another, the selection into one folder, and the
// notice of the saved file with its open action.
import { errorText } from '../frame/format.js';
import { showNotice, toast } from '../frame/notices.js';
import { dialogs, opener } from '../core/bridge.js';
import { commandApi } from '../core/command_api.js';
import { uiState } from '../frame/state.js';
import {
  asksForFolder, downloadFolder, downloadLabel, isFolderEntry, isSavableName, joinLocal, localFolder, localName,
  pickedFolder, unsavableNameText,
} from './model.js';
import { asOwnTransfer } from './own.js';
import { showDownloadStarting } from './panel.js';

const SAVED_TOAST_MS = 7000;
const FOLDER_DIALOG_TITLE = '保存先フォルダを選択';

const kindOf = (entry) => (isFolderEntry(entry) ? 'folder' : 'file');
const sizeOf = (entry) => (typeof entry?.size === 'number' && entry.size > 0 ? entry.size : 0);
const currentFolder = () => downloadFolder(uiState.settings, uiState.defaultDownloadDir);

// Entries whose name would leave the chosen folder are refused with a notice.
function refusedName(entry) {
  if (isSavableName(entry?.name)) return false;
  toast(unsavableNameText(entry?.name), 'error');
  return true;
}

const pickFolder = async () => pickedFolder(await dialogs.open({ directory: true, title: FOLDER_DIALOG_TITLE }));

// Where one entry goes: {target, unique}, or null when a dialog was cancelled.
async function targetOf(entry) {
  const folder = currentFolder();
  const label = downloadLabel(entry);
  if (!asksForFolder(uiState.settings) && folder !== '') return { target: joinLocal(folder, label), unique: true };
  if (isFolderEntry(entry)) {
    const chosen = await pickFolder();
    return chosen === null ? null : { target: joinLocal(chosen, label), unique: false };
  }
  const defaultPath = folder !== '' ? joinLocal(folder, entry.name) : entry.name;
  const chosen = await dialogs.save({ title: '保存先を選択', defaultPath });
  return typeof chosen === 'string' && chosen !== '' ? { target: chosen, unique: false } : null;
}

// The name shown is also the name the core's events carry, so a folder reads "{name}.zip" in
// the panel from its start to its end.
const startDownload = (entry, target, unique, index, count) => {
  const label = downloadLabel(entry);
  showDownloadStarting(label, index, count, sizeOf(entry));
  return asOwnTransfer('download', label,
    () => commandApi.download(entry.path, label, target, kindOf(entry), unique, index, count));
};

// One entry; position {index, count} within a batch.
export async function downloadItem(entry, position) {
  if (!entry || refusedName(entry)) return;
  try {
    const chosen = await targetOf(entry);
    if (!chosen) return;
    const saved = await startDownload(entry, chosen.target, chosen.unique, position?.index ?? 1, position?.count ?? 1);
    savedToast(saved);
  } catch (e) {
    toast(errorText(e), 'error');
  }
}

// The entries one after another, each asking for its own target.
export async function downloadSelectedEach(entries) {
  const n = entries.length;
  for (let i = 0; i < n; i += 1) await downloadItem(entries[i], { index: i + 1, count: n });
}

// The entries into one folder, each under a free name (a folder as "{name}.zip"); the notice
// names the last one saved.
export async function downloadSelectedToFolder(entries) {
  if (entries.length === 0) return;
  if (entries.length === 1) {
    await downloadItem(entries[0]);
    return;
  }
  let folder = currentFolder();
  if (asksForFolder(uiState.settings) || folder === '') {
    try {
      folder = await pickFolder();
    } catch (e) {
      toast(errorText(e), 'error');
      return;
    }
    if (folder === null) return;
  }
  const n = entries.length;
  let lastSaved = null;
  for (let i = 0; i < n; i += 1) {
    const entry = entries[i];
    if (refusedName(entry)) continue;
    try {
      lastSaved = await startDownload(entry, joinLocal(folder, downloadLabel(entry)), true, i + 1, n);
    } catch (e) {
      toast(errorText(e), 'error');
    }
  }
  if (lastSaved !== null) savedToast(lastSaved);
}

// The notice of a saved file; its button opens the folder that holds the file and leaves the
// notice up. When the opener cannot, the full path is shown instead.
export function savedToast(path) {
  const full = typeof path === 'string' ? path : String(path ?? '');
  const el = document.createElement('div');
  el.className = 'toast ok';
  el.title = full;
  const label = document.createElement('div');
  label.className = 'toast-text';
  label.textContent = `保存しました: ${localName(full)}`;
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'toast-action';
  button.textContent = '開く';
  button.addEventListener('click', async (event) => {
    event.stopPropagation();
    try {
      await opener.openPath(localFolder(full));
    } catch {
      toast(full, 'info');
    }
  });
  el.append(label, button);
  return showNotice(el, SAVED_TOAST_MS);
}
