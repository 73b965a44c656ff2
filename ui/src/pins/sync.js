// The pins on the server: the sync with its one-time hand-over of the local pins, the toggle
// of the context menu and the drop of pins whose items were deleted or lie in the trash. The
// server's list replaces the local copy after every sync, toggle and removal that succeeds.
import { errorText } from '../frame/format.js';
import { toast } from '../frame/notices.js';
import { commandApi } from '../core/command_api.js';
import { uiState } from '../frame/state.js';
import { readStored, STORAGE_KEYS, writeStored } from '../frame/storage.js';
import { readLocalPins, writeLocalPins } from './local.js';
import { pinsOfAnswer, pinsWithout } from './model.js';
import { renderPins } from './sidebar_list.js';

// Brings the local copy in line with the server; failures keep the copy as it is.
export async function syncPins() {
  if (!uiState.conn) return;
  try {
    let pins = pinsOfAnswer(await commandApi.pinsGet());
    if (pins.length === 0 && readStored(STORAGE_KEYS.pinsMigrated) !== '1') {
      const local = readLocalPins();
      if (local.length > 0) pins = pinsOfAnswer(await commandApi.pinsReplace(local));
    }
    writeStored(STORAGE_KEYS.pinsMigrated, '1');
    writeLocalPins(pins);
  } catch {
    // the local copy stays
  }
  renderPins();
}

const kindOf = (entry) => (entry.type === 'folder' ? 'folder' : 'file');

export async function togglePin(entry) {
  if (!entry?.path) return;
  try {
    const answer = await commandApi.pinsToggle(entry.path, entry.name ?? '', kindOf(entry));
    writeLocalPins(pinsOfAnswer(answer));
    renderPins();
    if (answer?.pinned === true) toast('ピン止めしました', 'ok');
    else toast('ピン止めを解除しました', 'info');
  } catch (e) {
    toast(errorText(e), 'error');
  }
}

// Drops the pins at or under the paths: locally at once, then on the server, whose answer then
// decides the list. Nothing is asked when no local pin was dropped.
export async function unpinPaths(paths) {
  const given = (paths ?? []).filter((p) => typeof p === 'string' && p !== '');
  if (given.length === 0) return;
  const before = readLocalPins();
  const after = pinsWithout(before, given);
  if (after.length === before.length) return;
  writeLocalPins(after);
  renderPins();
  try {
    writeLocalPins(pinsOfAnswer(await commandApi.pinsRemove(given)));
    renderPins();
  } catch {
    // the local drop stays
  }
}

// Drops the pins whose items lie in the trash.
export async function unpinTrashed() {
  try {
    const answer = await commandApi.trashList();
    const entries = Array.isArray(answer?.entries) ? answer.entries : [];
    const paths = entries.map((e) => e?.path).filter((p) => typeof p === 'string' && p !== '');
    if (paths.length > 0) await unpinPaths(paths);
  } catch {
    // nothing to drop
  }
}
