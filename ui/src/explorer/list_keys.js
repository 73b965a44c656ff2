// The list by keyboard: the list has one Tab stop and the arrows move the focus from item to
// item (by rows in the card grid), Home and End to the ends. A move selects as a click does:
// the item alone, with Shift the range from the anchor, with Ctrl the focus only. Space toggles
// the focused item as a Ctrl-click does, and Enter opens it as a double-click does. In the
// search result the keys move the focus and Enter opens the hit.
import { explorerState } from './state.js';
import { runAction } from './actions.js';
import { isDetailOpen, showDetail } from './detail.js';
import { columnCount, focusIndex, focusItem, isSearchMode, shownItems, updateMarks } from './list_view.js';
import { keyStep, selectionAfterClick } from './model.js';
import { openHit } from './search.js';

// Selects as a click on `path` does; a Shift range without an anchor in the list starts at the
// item the focus came from.
function select(path, modifiers, from = path) {
  const paths = shownItems().map((e) => e.path);
  const anchor = modifiers.shift && !paths.includes(explorerState.anchor) ? from : explorerState.anchor;
  const next = selectionAfterClick(paths, explorerState.selected, anchor, path, modifiers);
  explorerState.selected = next.selected;
  explorerState.anchor = next.anchor;
  updateMarks();
}

function showInDetail(entry) {
  if (explorerState.selected.size === 1 && explorerState.selected.has(entry.path) && isDetailOpen()) showDetail(entry);
}

export function onListKey(event) {
  if (event.isComposing || event.altKey) return;
  const el = event.target;
  if (!(el instanceof Element) || !el.classList.contains('file-item')) return; // a button inside keeps its keys
  const entries = shownItems();
  const at = focusIndex() >= 0 && entries[focusIndex()]?.path === el.dataset.path
    ? focusIndex() : entries.findIndex((e) => e.path === el.dataset.path);
  const entry = entries[at];
  if (!entry) return;
  const search = isSearchMode();
  const ctrl = event.ctrlKey || event.metaKey;

  if (event.key === 'Enter') {
    event.preventDefault();
    if (search) openHit(entry.path);
    else runAction(entry.type === 'folder' ? 'open' : 'view', entry);
    return;
  }
  if (event.key === ' ') {
    event.preventDefault();
    if (search) return;
    select(entry.path, { ctrl: true });
    showInDetail(entry);
    return;
  }
  const to = keyStep(event.key, at, entries.length, columnCount());
  if (to === null) return;
  event.preventDefault();
  focusItem(to);
  if (search || (ctrl && !event.shiftKey)) return;
  select(entries[to].path, { shift: event.shiftKey }, entry.path);
  showInDetail(entries[to]);
}
