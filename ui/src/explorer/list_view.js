// The item list on the page: cards or rows (or search rows), the breadcrumb, the status texts,
// the summary, the selection marks and the selection bar. The list is written as one markup
// string per rendering, so a folder of thousands of entries costs one parse; a selection change
// touches only the items whose mark changes.
import { byId, setShown, setText } from '../frame/dom.js';
import { formatSize } from '../frame/format.js';
import { scrollMainToTop } from '../frame/main_column.js';
import { uiState } from '../frame/state.js';
import { explorerState } from './state.js';
import { collaborators } from './collaborators.js';
import { ListWindow } from './list_window.js';
import { renderCard, renderCrumbs, renderSearchRow } from './markup.js';
import { breadcrumbOf, hasThumbnail, markChanges, rootPathOf, totalsOf } from './model.js';

let shown = []; // the entries of the last rendering
let pathIndex = null; // path -> index in shown, built on its first use after a rendering
let marked = new Set(); // paths whose element carries `selected`
let crumbs = [];
let tabStop = null; // the one item of the list that Tab stops at

export const fileList = () => byId('file-list');
export const isSearchMode = () => explorerState.search !== '' && explorerState.searchResults !== null;

// The index in shown of the entry with this path. The index is built when first asked for: a
// folder of thousands of entries is shown without it until a click, a key or a thumbnail needs it.
function indexOfPath(path) {
  if (pathIndex === null) {
    pathIndex = new Map();
    for (let i = 0; i < shown.length; i += 1) pathIndex.set(shown[i]?.path, i);
  }
  return pathIndex.get(path);
}

// The index of the keyboard's current item (undefined for none or one not shown).
const focusedIndex = () => (explorerState.focus === '' ? undefined : indexOfPath(explorerState.focus));

// Markup of item i as the list shows it now.
function itemMarkup(i) {
  const entry = shown[i];
  if (isSearchMode()) return renderSearchRow(entry);
  return renderCard(entry, { selected: explorerState.selected.has(entry?.path), thumbSlot: explorerState.previewMode && hasThumbnail(entry) });
}

// The list's one Tab stop: the keyboard's current item when it is written, else the first item
// written (a long list writes only the part on screen).
function placeTabStop() {
  const i = focusedIndex();
  const el = (i !== undefined && listWindow().elementAt(i)) || fileList().firstElementChild;
  if (tabStop && tabStop !== el) tabStop.tabIndex = -1;
  if (el) el.tabIndex = 0;
  tabStop = el;
}

// After each write of list items: the widths of the usage bars (the page's policy allows no
// inline styles in markup), the Tab stop and the thumbnails of the slots just written.
function afterItemsWritten() {
  for (const fill of fileList().querySelectorAll('.folder-usage-fill')) fill.style.width = `${fill.dataset.width}%`;
  placeTabStop();
  if (!isSearchMode()) collaborators().loadThumbnails();
}

let windowOfList = null;
export const listWindow = () => {
  windowOfList ??= new ListWindow(fileList(), itemMarkup, afterItemsWritten);
  return windowOfList;
};

// The entry shown with this path.
export function entryOf(path) {
  const i = indexOfPath(path);
  return i === undefined ? undefined : shown[i];
}

// The entry of an event: the nearest item around its target, found by its path.
export function entryOfEvent(event) {
  const el = event.target.closest?.('.file-item');
  if (!el || !fileList().contains(el)) return undefined;
  return entryOf(el.dataset.path);
}

// The crumb a breadcrumb button stands for (its data-index).
export const crumbAt = (index) => crumbs[Number(index)];

export function revealPath(path) {
  const i = indexOfPath(path);
  if (i !== undefined) listWindow().reveal(i);
}

// The entries shown and where the keyboard's focus stands among them (-1 for none).
export const shownItems = () => shown;
export const focusIndex = () => focusedIndex() ?? -1;

// Columns of the items as laid out now: the written items on the first item's row.
export function columnCount() {
  const kids = fileList().children;
  if (kids.length === 0) return 1;
  const top = kids[0].offsetTop;
  let n = 1;
  while (n < kids.length && kids[n].offsetTop === top) n += 1;
  return n;
}

// Makes the entry with this path the keyboard's current item (a click on it does).
export function setFocusPath(path) {
  explorerState.focus = path;
  placeTabStop();
}

// Moves the keyboard's focus to item i: the item is brought on screen (the list window writes it
// first when it lies beyond the part written) and takes the Tab stop and the focus.
export function focusItem(i) {
  const entry = shown[i];
  if (!entry) return;
  explorerState.focus = entry.path;
  listWindow().reveal(i);
  placeTabStop();
  listWindow().elementAt(i)?.focus({ preventScroll: true });
}

function renderBreadcrumb() {
  crumbs = breadcrumbOf(explorerState.rel, rootPathOf(uiState.conn), uiState.settings?.userId);
  byId('breadcrumb').innerHTML = renderCrumbs(crumbs);
}

// A deep path is wider than the breadcrumb: it scrolls sideways to its end, so that the folder
// shown stays in view, also when the breadcrumb narrows (a smaller window, the search field
// growing); a last crumb wider than the whole breadcrumb shows from its start.
let crumbWatch = null;

function keepCurrentCrumbInView() {
  const bar = byId('breadcrumb');
  if (!crumbWatch && typeof ResizeObserver === 'function') {
    crumbWatch = new ResizeObserver(keepCurrentCrumbInView);
    crumbWatch.observe(bar);
  }
  const current = bar.lastElementChild;
  if (!current || bar.scrollWidth <= bar.clientWidth) return;
  const start = current.getBoundingClientRect().left - bar.getBoundingClientRect().left + bar.scrollLeft;
  bar.scrollLeft = Math.min(bar.scrollWidth - bar.clientWidth, start);
}

function renderUpButton() {
  const atRoot = explorerState.rel === '/' || explorerState.rel === '';
  const up = byId('up-btn');
  up.disabled = atRoot;
  up.style.opacity = atRoot ? '0.4' : '1';
}

const setTextOf = (id, value) => setText(byId(id), value);

// Renders everything that depends on the entries and the explorer's state; fromTop puts the
// main column back at its top (another folder or search is shown). The page is written first and
// its geometry read after, so that a rendering costs one layout.
export function renderItems(entries, { fromTop = false } = {}) {
  // The focus stays with the list when its items are written anew (a relist, a rename, a
  // delete): on the same entry, or on the one now at its place when it has gone.
  const list = fileList();
  const hadFocus = list.contains(document.activeElement);
  const oldFocusIndex = hadFocus ? focusIndex() : -1;
  shown = entries;
  renderBreadcrumb();
  const searchMode = isSearchMode();
  list.className = searchMode ? 'list-view search-results' : explorerState.view === 'list' ? 'list-view' : 'grid-view';

  pathIndex = null;
  marked = searchMode ? new Set() : new Set([...explorerState.selected].filter((p) => indexOfPath(p) !== undefined));
  if (hadFocus && focusedIndex() === undefined && shown.length > 0) {
    explorerState.focus = shown[Math.min(Math.max(oldFocusIndex, 0), shown.length - 1)]?.path ?? '';
  }
  listWindow().reset(shown.length, { fromTop });
  if (hadFocus && !list.contains(document.activeElement)) tabStop?.focus({ preventScroll: true });

  const { total, folders, files } = totalsOf(shown);
  const empty = shown.length === 0;
  renderEmptyState();
  setShown(byId('empty-upload-btn'), !searchMode);
  const emptyState = byId('empty-state');
  setText(emptyState.querySelector('h3'), searchMode ? '一致するファイルが見つかりません' : 'このフォルダは空です');
  setText(emptyState.querySelector('p'), searchMode
    ? `「${explorerState.search}」に一致する名前はありません。`
    : 'ファイルをアップロードするか、新しいフォルダを作成してください。');

  if (searchMode) {
    setTextOf('status-count', empty ? '0 件' : `${shown.length} 件ヒット`);
    setTextOf('status-size', explorerState.searchResults?.truncated === true ? '（上限のため一部のみ表示）' : '');
    setTextOf('toolbar-path', `検索: "${explorerState.search}"`);
  } else {
    setTextOf('status-count', `${shown.length} アイテム`);
    setTextOf('status-size', `合計 ${formatSize(total)}`);
    setTextOf('toolbar-path', explorerState.rel === '/' ? 'ルート' : explorerState.rel);
  }

  const summary = byId('file-summary');
  setShown(summary, !empty && !searchMode);
  setText(summary.querySelector('.fs-path'), explorerState.rel === '/' ? '/' : explorerState.rel);
  setText(summary.querySelector('.fs-counts'), `${folders}フォルダ ${files}ファイル ${formatSize(total)}`);

  if (!searchMode) collaborators().prepareOfficePreviews();
  byId('view-grid-btn').classList.toggle('active', explorerState.view === 'grid' && !searchMode);
  byId('view-list-btn').classList.toggle('active', explorerState.view === 'list' || searchMode);
  byId('preview-mode-btn').classList.toggle('active', explorerState.previewMode && !searchMode);
  renderUpButton();
  renderSelectionBar();

  if (fromTop) scrollMainToTop();
  keepCurrentCrumbInView();
  listWindow().update();
}

// The empty state shows for a list without entries, but not while a listing or search runs:
// until its answer the loading state stands alone.
export function renderEmptyState() {
  setShown(byId('empty-state'), shown.length === 0 && !explorerState.loading);
}

// Brings the marks in line with the selection, touching only the items that change.
export function updateMarks() {
  const win = listWindow();
  const { on, off } = markChanges(marked, explorerState.selected);
  for (const p of off) {
    const i = indexOfPath(p);
    if (i !== undefined) win.elementAt(i)?.classList.remove('selected');
    marked.delete(p);
  }
  if (!isSearchMode()) {
    for (const p of on) {
      const i = indexOfPath(p);
      if (i === undefined) continue;
      win.elementAt(i)?.classList.add('selected');
      marked.add(p);
    }
  }
  renderSelectionBar();
}

export function renderSelectionBar() {
  const n = explorerState.selected.size;
  setShown(byId('selection-bar'), n > 0 && !explorerState.search);
  setShown(byId('status-selection'), n > 0);
  if (n === 0) return;
  setTextOf('status-selection', `選択中: ${n}`);
  setTextOf('selection-count', `${n} 件を選択中`);
  setShown(byId('sel-single-download'), n === 1);
  setShown(byId('sel-reveal'), n === 1);
  for (const id of ['sel-download', 'sel-zip', 'sel-delete']) setShown(byId(id), n !== 1);
}
