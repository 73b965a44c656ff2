// Rename, new folder and delete: the list changes at once, the requests run one at a time
// through the operation queue, a failure puts the local change back, and a quiet relist
// follows once the queue has drained.
import { confirmDialog, promptDialog } from '../frame/dialogs.js';
import { setJobStatus } from '../frame/job_status.js';
import { toast } from '../frame/notices.js';
import { commandApi } from '../core/command_api.js';
import { refreshUsage } from '../frame/usage.js';
import { explorerState } from './state.js';
import { collaborators } from './collaborators.js';
import { updateMarks } from './list_view.js';
import { items, relistQuietly, renderList, setItems } from './listing.js';
import { childRel, renamedRel } from './model.js';
import { OpQueue } from './op_queue.js';

export const opQueue = new OpQueue({
  onStatus: setJobStatus,
  onError: (text) => toast(text, 'error'),
  relist: async () => {
    await relistQuietly();
    refreshUsage();
    collaborators().refreshTrashBadge();
  },
});

export const enqueueOp = (op) => opQueue.enqueue(op);
export const scheduleRelist = () => opQueue.scheduleRelist();
export const showQueueStatus = () => opQueue.status();

// Removes entries by path from the list and the selection.
export function removeLocal(paths) {
  const gone = new Set(paths);
  setItems(items.filter((e) => !gone.has(e.path)));
  for (const p of gone) explorerState.selected.delete(p);
  renderList();
  updateMarks();
}

// Gives an entry a new path and name in place; the selection and the anchor follow.
export function renameLocal(from, to, name) {
  const entry = items.find((e) => e.path === from);
  if (entry) {
    entry.path = to;
    entry.name = name;
    entry.rel = renamedRel(entry.rel, name);
  }
  if (explorerState.selected.delete(from)) explorerState.selected.add(to);
  if (explorerState.anchor === from) explorerState.anchor = to;
  if (explorerState.focus === from) explorerState.focus = to;
  renderList();
  updateMarks();
  collaborators().renderPins();
}

const kindOfEntry = (entry) => (entry.type === 'folder' ? 'folder' : 'file');

export async function deleteItems(entries) {
  if (!entries || entries.length === 0) return;
  const ok = await confirmDialog(`${entries.length} 件を削除しますか？\nゴミ箱に移動します（ゴミ箱から復元できます）。`);
  if (!ok) return;
  const copies = entries.map((e) => ({ ...e }));
  const paths = copies.map((e) => e.path);
  removeLocal(paths);
  enqueueOp({
    label: '削除',
    run: async () => {
      for (const e of copies) await commandApi.remove(e.path, kindOfEntry(e), e.size);
    },
    revert: () => {
      setItems([...items, ...copies]);
      renderList();
      updateMarks();
    },
  });
  collaborators().unpinPaths(paths);
  toast(`${copies.length} 件をゴミ箱へ移動しています…`, 'info');
}

export async function renameItem(entry) {
  const oldName = entry.name;
  const name = await promptDialog('名前の変更', `「${oldName}」の新しい名前を入力してください。`, oldName);
  if (name === null || name === oldName) return;
  const kind = kindOfEntry(entry);
  const oldPath = entry.path;
  const newPath = oldPath.slice(0, oldPath.length - oldName.length) + name;
  renameLocal(oldPath, newPath, name);
  enqueueOp({
    label: '名前の変更',
    run: () => commandApi.rename(oldPath, name, kind),
    revert: () => renameLocal(newPath, oldPath, oldName),
  });
}

export async function newFolder() {
  const name = await promptDialog('新規フォルダ', '作成するフォルダ名を入力してください。');
  if (name === null) return;
  const parent = explorerState.path;
  const path = `${parent}/${name}`;
  setItems([{ name, type: 'folder', path, rel: childRel(explorerState.rel, name), size: 0, empty: true }, ...items]);
  renderList();
  enqueueOp({
    label: 'フォルダ作成',
    run: () => commandApi.mkdir(parent, name),
    revert: () => removeLocal([path]),
  });
}
