// What the buttons of an entry and the items of its context menu do: one table for both, and
// one dispatcher that finds the action and the entry of a click on either.
import { hideContextMenu } from '../frame/overlays.js';
import { contextMenuEntry } from './context_menu.js';
import { collaborators } from './collaborators.js';
import { entryOfEvent, fileList, isSearchMode } from './list_view.js';
import { openRel, selectedItems } from './listing.js';
import { deleteItems, renameItem } from './operations.js';

// data-act -> run(entry, from); `from` is "item" for an entry's own button, "menu" for the menu.
export const ACTIONS = Object.freeze({
  open: (entry) => openRel(entry.rel),
  view: (entry) => collaborators().preview(entry),
  download: (entry) => collaborators().download(entry),
  reveal: (entry) => collaborators().reveal(entry),
  rename: (entry) => renameItem(entry),
  pin: (entry) => collaborators().togglePin(entry),
  // An entry's own button deletes it alone; the menu deletes the selection (the menu's entry is
  // in it), or the entry alone when nothing is selected.
  delete: (entry, from) => {
    const chosen = from === 'menu' ? selectedItems() : [];
    deleteItems(chosen.length > 0 ? chosen : [entry]);
  },
});

export function runAction(act, entry, from = 'item') {
  const run = Object.hasOwn(ACTIONS, act) ? ACTIONS[act] : undefined;
  if (run && entry) run(entry, from);
}

// The action a click asks for, {act, entry, from}; null when it is on no action button.
function actionOfClick(event) {
  const target = event.target;
  if (!(target instanceof Element)) return null;
  const menuItem = target.closest('#context-menu .cm-item[data-act]');
  if (menuItem) return { act: menuItem.dataset.act, entry: contextMenuEntry(), from: 'menu' };
  const button = target.closest('.file-item .file-actions [data-act]');
  if (!button || !fileList().contains(button) || isSearchMode()) return null;
  return { act: button.dataset.act, entry: entryOfEvent(event), from: 'item' };
}

// Runs the action of a click on an entry's button or a menu item (a menu item also closes the
// menu); answers whether the click was on one.
export function dispatchAction(event) {
  const action = actionOfClick(event);
  if (!action) return false;
  if (action.from === 'menu') hideContextMenu();
  runAction(action.act, action.entry, action.from);
  return true;
}
