// The trash view (`trash-view`): the table of what the server's trash holds, restoring one item
// or all, deleting one for good and emptying it (both of the latter as server jobs when they
// may take long), and the count badge of the sidebar's trash link.
import { confirmDialog } from '../frame/dialogs.js';
import { byId, setShown } from '../frame/dom.js';
import { errorText, formatSize } from '../frame/format.js';
import { openFolder, runServerJob, shownFolder } from '../explorer/index.js';
import { toast } from '../frame/notices.js';
import { commandApi } from '../core/command_api.js';
import { refreshUsage } from '../frame/usage.js';
import { messageRow, trashRow } from './markup.js';
import { trashSummary } from './model.js';

const NOTE = '削除後、完全に消えるまでの残り時間は各アイテムに表示されます';

// What the last trash_list answer showed: the number of entries and their total size.
let shown = { count: 0, total: 0 };

function setBadge(count) {
  const badge = byId('trash-state');
  setShown(badge, count > 0);
  badge.textContent = count > 0 ? String(count) : '';
}

function renderTrash(answer) {
  const summary = trashSummary(answer);
  shown = { count: summary.count, total: summary.total };
  const empty = summary.count === 0;
  setShown(byId('trash-restore-all-btn'), !empty);
  setShown(byId('trash-empty-btn'), !empty);
  byId('trash-count-stat').textContent = String(summary.count);
  byId('trash-size-stat').textContent = formatSize(summary.total);
  byId('trash-retention-text').textContent = summary.retention;
  byId('trash-note').textContent = NOTE;
  setBadge(summary.count);
  byId('trash-body').innerHTML = empty ? messageRow('ゴミ箱は空です') : summary.entries.map(trashRow).join('');
}

// Reads the trash and shows it; a failure puts its text into the table's one row.
export async function loadTrash() {
  const body = byId('trash-body');
  body.innerHTML = messageRow('読み込み中...');
  try {
    renderTrash(await commandApi.trashList());
  } catch (e) {
    body.innerHTML = messageRow(errorText(e));
  }
}

// After a restore: the table, the folder shown in the explorer and the usage meter again.
async function afterRestore() {
  await loadTrash();
  await openFolder(shownFolder());
  refreshUsage();
}

export async function restoreItem(path) {
  try {
    await commandApi.trashRestore(path);
  } catch (e) {
    toast(errorText(e), 'error');
    return;
  }
  toast('復元しました', 'ok');
  await afterRestore();
}

export async function restoreAll() {
  let answer;
  try {
    answer = await commandApi.trashRestoreAll();
  } catch (e) {
    toast(errorText(e), 'error');
    return;
  }
  toast(`${answer?.count ?? 0} 件を復元しました`, 'ok');
  await afterRestore();
}

// Deletes one item for good after a question: a folder through a server job, a file at once.
export async function deleteFromTrash(path, type, name) {
  if (!(await confirmDialog(`「${name ?? ''}」を完全に削除します。この操作は取り消せません。`))) return;
  if (type === 'folder') {
    const done = await runServerJob('trash_purge', { items: [{ path, type: 'folder' }] }, '完全に削除');
    if (!done) {
      await loadTrash();
      return;
    }
  } else {
    try {
      await commandApi.trashPermanent(path, type);
    } catch (e) {
      toast(errorText(e), 'error');
      return;
    }
    toast('完全に削除しました', 'ok');
  }
  await loadTrash();
  refreshUsage();
}

// Empties the trash through a server job; the report names what the question showed.
export async function emptyTrash() {
  const { count, total } = shown;
  const size = formatSize(total);
  const question = `ゴミ箱内のアイテム ${count} 件（合計 ${size}）を完全に削除します。\n` +
    '削除すると容量が解放されます。この操作は取り消せません。';
  if (!(await confirmDialog(question))) return;
  if (await runServerJob('trash_empty', {}, 'ゴミ箱を空にする')) {
    toast(`${count} 件を完全に削除しました（${size} を解放）`, 'ok');
  }
  await loadTrash();
  refreshUsage();
}

// The badge alone, from trash_count; a failure keeps it as it is.
export async function refreshTrashBadge() {
  try {
    const count = Number((await commandApi.trashCount())?.count);
    setBadge(Number.isFinite(count) ? count : 0);
  } catch {
    // the badge keeps its state
  }
}
