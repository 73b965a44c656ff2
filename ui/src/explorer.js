// The explorer view: listing and navigation (history, breadcrumb, up), the item list as cards or
// rows, the status texts, the selection, the context menu, the detail panel and the keys.
// The list is written as one markup string per rendering and its events are delegated, so a
// folder of thousands of entries costs one parse; a selection change touches only the items
// whose mark changes.
import { commandApi } from './command_api.js';
import { isDialogOpen } from './dialogs.js';
import { byId, hide, setShown, show } from './dom.js';
import { errorText, formatSize } from './format.js';
import {
  breadcrumbOf, entriesOf, hasThumbnail, History, markChanges, menuPosition, parentRel, pathOfRel,
  selectionAfterClick, totalsOf,
} from './explorer_model.js';
import { renderCard, renderContextMenu, renderCrumbs, renderDetail, renderSearchRow } from './explorer_markup.js';
import { explorerHooks as hooks } from './explorer_hooks.js';
import { installIconSprite } from './icon_sprite.js';
import { ListWindow } from './list_window.js';
import { toast } from './notices.js';
import { deleteItems, newFolder, renameItem } from './operations.js';
import { hideContextMenu } from './overlays.js';
import { openHit, runSearch, wireSearch } from './search.js';
import { uiState } from './state.js';
import { STORAGE_KEYS, writeStored } from './storage.js';

// The entries shown, in the answer's order (folders, then files), or the search hits.
export let items = [];
let indexByPath = new Map(); // path -> index in items and among the list's children
let marked = new Set(); // paths whose element carries `selected`
let crumbs = [];
let menuEntry = null;
const history = new History();

// Every listing or full search takes a ticket; only the latest one may write what it got.
let loadTicket = 0;

// Markup of item i as the list shows it now.
function itemMarkup(i) {
  const entry = items[i];
  if (isSearchMode()) return renderSearchRow(entry);
  return renderCard(entry, { selected: uiState.selected.has(entry?.path), thumbSlot: uiState.previewMode && hasThumbnail(entry) });
}

// After each write of list items: the widths of the usage bars (the page's policy allows no
// inline styles in markup) and the thumbnails of the slots just written.
function afterItemsWritten() {
  const list = fileList();
  for (const fill of list.querySelectorAll('.folder-usage-fill')) fill.style.width = `${fill.dataset.width}%`;
  if (!isSearchMode()) hooks.loadThumbnails();
}

let windowOfList = null;
const listWindow = () => {
  windowOfList ??= new ListWindow(fileList(), itemMarkup, afterItemsWritten);
  return windowOfList;
};

export const rootPath = () => (uiState.conn?.root ?? '') || '';
const fileList = () => byId('file-list');
const isSearchMode = () => uiState.search !== '' && uiState.searchResults !== null;

export function setItems(entries) {
  items = entries;
}

export function entryOf(path) {
  const i = indexByPath.get(path);
  return i === undefined ? undefined : items[i];
}

// The selected entries in list order.
export function selectedItems() {
  return items.filter((e) => uiState.selected.has(e.path));
}

// --- loading ------------------------------------------------------------------------------------

export function beginLoad() {
  loadTicket += 1;
  show(byId('loading'));
  uiState.loading = true;
  return loadTicket;
}

export const isCurrentLoad = (ticket) => ticket === loadTicket;

export function endLoad(ticket) {
  if (ticket !== loadTicket) return;
  hide(byId('loading'));
  uiState.loading = false;
}

function takeListing(answer) {
  uiState.path = typeof answer?.path === 'string' ? answer.path : uiState.path;
  uiState.rel = typeof answer?.rel === 'string' && answer.rel !== '' ? answer.rel : '/';
  items = entriesOf(answer);
}

// Lists a folder and shows it; with a focus path that item is selected and scrolled into view.
export async function openFolder(path, focus = '') {
  const ticket = beginLoad();
  try {
    const answer = await commandApi.list(path);
    if (!isCurrentLoad(ticket)) return; // a newer listing or search has taken over
    takeListing(answer);
    uiState.search = '';
    uiState.searchResults = null;
    byId('search-input').value = '';
    uiState.selected = new Set(focus ? [focus] : []);
    uiState.anchor = focus;
    history.push(uiState.path);
    renderList();
    if (focus) scrollToPath(focus);
  } catch (e) {
    if (isCurrentLoad(ticket)) toast(errorText(e), 'error');
  } finally {
    endLoad(ticket);
    renderHistoryButtons();
  }
}

// Opens a folder given relative to the account root.
export const openRel = (rel) => openFolder(pathOfRel(rootPath(), rel));

// Lists the current folder again without the loading state; the selection keeps what is still
// listed. Skipped while a listing or a search runs, and dropped when one started meanwhile.
export async function relistQuietly() {
  if (uiState.search || uiState.loading) return;
  const ticket = loadTicket;
  try {
    const answer = await commandApi.list(uiState.path);
    if (ticket !== loadTicket || uiState.search || uiState.loading) return;
    takeListing(answer);
    const listed = new Set(items.map((e) => e.path));
    uiState.selected = new Set([...uiState.selected].filter((p) => listed.has(p)));
    if (!listed.has(uiState.anchor)) uiState.anchor = '';
    renderList();
    hooks.renderPins();
  } catch {
    // the list stays as it is
  }
}

export function scrollToPath(path) {
  const i = indexByPath.get(path);
  if (i !== undefined) listWindow().reveal(i);
}

// --- history ------------------------------------------------------------------------------------

function renderHistoryButtons() {
  byId('nav-back-btn').disabled = !history.canBack;
  byId('nav-forward-btn').disabled = !history.canForward;
  byId('nav-back-btn').style.opacity = history.canBack ? '1' : '0.4';
  byId('nav-forward-btn').style.opacity = history.canForward ? '1' : '0.4';
}

export async function stepHistory(delta) {
  const path = history.step(delta);
  if (path === null) return;
  history.stepping = true;
  try {
    await openFolder(path);
  } finally {
    history.stepping = false;
    renderHistoryButtons();
  }
}

// --- rendering ----------------------------------------------------------------------------------

function renderBreadcrumb() {
  crumbs = breadcrumbOf(uiState.rel, rootPath(), uiState.settings?.userId);
  byId('breadcrumb').innerHTML = renderCrumbs(crumbs);
}

function renderUpButton() {
  const atRoot = uiState.rel === '/' || uiState.rel === '';
  const up = byId('up-btn');
  up.disabled = atRoot;
  up.style.opacity = atRoot ? '0.4' : '1';
}

function setText(id, value) {
  byId(id).textContent = value;
}

// Renders everything that depends on items and uiState.
export function renderList() {
  renderBreadcrumb();
  const searchMode = isSearchMode();
  const list = fileList();
  list.className = searchMode ? 'list-view search-results' : uiState.view === 'list' ? 'list-view' : 'grid-view';

  indexByPath = new Map();
  for (let i = 0; i < items.length; i += 1) indexByPath.set(items[i]?.path, i);
  marked = searchMode ? new Set() : new Set([...uiState.selected].filter((p) => indexByPath.has(p)));
  listWindow().reset(items.length);

  const { total, folders, files } = totalsOf(items);
  const empty = items.length === 0;
  setShown(byId('empty-state'), empty);
  setShown(byId('empty-upload-btn'), !searchMode);
  const emptyState = byId('empty-state');
  emptyState.querySelector('h3').textContent = searchMode ? '一致するファイルが見つかりません' : 'このフォルダは空です';
  emptyState.querySelector('p').textContent = searchMode
    ? `「${uiState.search}」に一致する名前はありません。`
    : 'ファイルをアップロードするか、新しいフォルダを作成してください。';

  if (searchMode) {
    setText('status-count', empty ? '0 件' : `${items.length} 件ヒット`);
    setText('status-size', uiState.searchResults?.truncated === true ? '（上限のため一部のみ表示）' : '');
    setText('toolbar-path', `検索: "${uiState.search}"`);
  } else {
    setText('status-count', `${items.length} アイテム`);
    setText('status-size', `合計 ${formatSize(total)}`);
    setText('toolbar-path', uiState.rel === '/' ? 'ルート' : uiState.rel);
  }

  const summary = byId('file-summary');
  setShown(summary, !empty && !searchMode);
  summary.querySelector('.fs-path').textContent = uiState.rel === '/' ? '/' : uiState.rel;
  summary.querySelector('.fs-counts').textContent = `${folders}フォルダ ${files}ファイル ${formatSize(total)}`;

  if (!searchMode) hooks.prepareOfficePreviews();
  byId('view-grid-btn').classList.toggle('active', uiState.view === 'grid' && !searchMode);
  byId('view-list-btn').classList.toggle('active', uiState.view === 'list' || searchMode);
  byId('preview-mode-btn').classList.toggle('active', uiState.previewMode && !searchMode);
  renderUpButton();
  renderSelectionBar();
}

// --- selection ----------------------------------------------------------------------------------

// Brings the marks in line with the selection, touching only the items that change.
export function updateMarks() {
  const win = listWindow();
  const { on, off } = markChanges(marked, uiState.selected);
  for (const p of off) {
    const i = indexByPath.get(p);
    if (i !== undefined) win.elementAt(i)?.classList.remove('selected');
    marked.delete(p);
  }
  if (!isSearchMode()) {
    for (const p of on) {
      const i = indexByPath.get(p);
      if (i === undefined) continue;
      win.elementAt(i)?.classList.add('selected');
      marked.add(p);
    }
  }
  renderSelectionBar();
}

export function renderSelectionBar() {
  const n = uiState.selected.size;
  setShown(byId('selection-bar'), n > 0 && !uiState.search);
  setShown(byId('status-selection'), n > 0);
  if (n === 0) return;
  setText('status-selection', `選択中: ${n}`);
  setText('selection-count', `${n} 件を選択中`);
  setShown(byId('sel-single-download'), n === 1);
  setShown(byId('sel-reveal'), n === 1);
  for (const id of ['sel-download', 'sel-zip', 'sel-delete']) setShown(byId(id), n !== 1);
}

export function selectByClick(event, entry) {
  const next = selectionAfterClick(items.map((e) => e.path), uiState.selected, uiState.anchor, entry.path, {
    shift: event.shiftKey,
    ctrl: event.ctrlKey || event.metaKey,
  });
  uiState.selected = next.selected;
  uiState.anchor = next.anchor;
  updateMarks();
}

export function clearSelection() {
  uiState.selected = new Set();
  updateMarks();
}

// The entry of an event: the nearest item around its target, found among items by its path.
function entryOfEvent(event) {
  const el = event.target.closest?.('.file-item');
  if (!el || !fileList().contains(el)) return undefined;
  return entryOf(el.dataset.path);
}

// --- detail panel -------------------------------------------------------------------------------

const detailOpen = () => byId('detail-panel').classList.contains('open');

export function showDetail(entry) {
  byId('detail-body').innerHTML = renderDetail(entry);
  byId('detail-panel').classList.add('open');
  byId('detail-toggle').classList.add('active');
  if (hasThumbnail(entry)) hooks.detailThumbnail(entry);
}

export function hideDetail() {
  byId('detail-panel').classList.remove('open');
  byId('detail-toggle').classList.remove('active');
}

function toggleDetail() {
  if (detailOpen()) {
    hideDetail();
    return;
  }
  const first = selectedItems()[0];
  if (first) showDetail(first);
}

// --- context menu -------------------------------------------------------------------------------

export function showContextMenu(x, y, entry) {
  menuEntry = entry;
  const menu = byId('context-menu');
  menu.innerHTML = renderContextMenu(entry, hooks.isPinned(entry.path));
  show(menu);
  const { width, height } = menu.getBoundingClientRect();
  const at = menuPosition(x, y, width, height, window.innerWidth, window.innerHeight);
  menu.style.left = `${at.left}px`;
  menu.style.top = `${at.top}px`;
}

function runMenuAction(act, entry) {
  hideContextMenu();
  if (act === 'open') openRel(entry.rel);
  else if (act === 'view') hooks.preview(entry);
  else if (act === 'reveal') hooks.reveal(entry);
  else if (act === 'download') hooks.download([entry], { zip: entry.type === 'folder' });
  else if (act === 'rename') renameItem(entry);
  else if (act === 'pin') hooks.togglePin(entry);
  else if (act === 'delete') {
    const chosen = selectedItems();
    deleteItems(chosen.length > 0 ? chosen : [entry]);
  }
}

// --- views and toolbar --------------------------------------------------------------------------

export function setView(view) {
  uiState.view = view === 'list' ? 'list' : 'grid';
  writeStored(STORAGE_KEYS.view, uiState.view);
  renderList();
}

function togglePreviewMode() {
  uiState.previewMode = !uiState.previewMode;
  writeStored(STORAGE_KEYS.preview, uiState.previewMode ? '1' : '0');
  renderList();
}

async function copyPath() {
  try {
    await navigator.clipboard.writeText(uiState.rel);
    toast('パスをコピーしました', 'ok');
  } catch {
    // nothing to report
  }
}

// --- events -------------------------------------------------------------------------------------

function onListClick(event) {
  const entry = entryOfEvent(event);
  if (isSearchMode()) {
    if (entry && !event.target.closest('.file-actions')) openHit(entry.path);
    return;
  }
  if (!entry) {
    if (uiState.selected.size > 0) {
      clearSelection();
      hideDetail();
    }
    return;
  }
  const act = event.target.closest('.file-actions [data-act]')?.dataset.act;
  if (act === 'download') hooks.download([entry], { zip: entry.type === 'folder' });
  else if (act === 'view') hooks.preview(entry);
  else if (act === 'rename') renameItem(entry);
  else if (act === 'delete') deleteItems([entry]);
  if (act) return;
  selectByClick(event, entry);
  if (uiState.selected.size === 1 && detailOpen()) showDetail(entry);
}

function onListDoubleClick(event) {
  if (isSearchMode() || event.target.closest('.file-actions [data-act]')) return;
  const entry = entryOfEvent(event);
  if (!entry) return;
  if (entry.type === 'folder') openRel(entry.rel);
  else hooks.preview(entry);
}

function onListContextMenu(event) {
  event.preventDefault();
  const entry = isSearchMode() ? undefined : entryOfEvent(event);
  if (!entry) {
    hideContextMenu();
    return;
  }
  if (!uiState.selected.has(entry.path)) {
    uiState.selected = new Set([entry.path]);
    uiState.anchor = entry.path;
    updateMarks();
  }
  showDetail(entry);
  showContextMenu(event.clientX, event.clientY, entry);
}

// Clicks inside these keep the selection. The dialogs and the context menu act on the selection
// (rename, delete), so a click on their buttons keeps it too.
const KEEPS_SELECTION = '.selection-bar, .file-item, .topbar, .sidebar, .detail-panel, #search-overlay, ' +
  '#modal-overlay, #context-menu';

function onPageClick(event) {
  const target = event.target;
  if (!(target instanceof Element)) return;
  if (!target.closest('#context-menu')) hideContextMenu();
  if (uiState.selected.size > 0 && !target.closest(KEEPS_SELECTION)) clearSelection();
}

const typingInField = () => {
  const el = document.activeElement;
  return !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable);
};

const appShown = () => !byId('app').hidden;

function onPageKey(event) {
  if (event.isComposing || !appShown()) return;
  if (event.altKey && (event.key === 'ArrowLeft' || event.key === 'ArrowRight')) {
    event.preventDefault();
    stepHistory(event.key === 'ArrowLeft' ? -1 : 1);
    return;
  }
  if (event.key === 'Delete' && !typingInField() && !isDialogOpen() && uiState.selected.size > 0) {
    deleteItems(selectedItems());
  }
}

// The mouse's back (3) and forward (4) buttons. The step is taken on mouse-up only; the
// auxiliary click that follows the same press just has its default prevented.
function onMouseUp(event) {
  if (event.button !== 3 && event.button !== 4) return;
  event.preventDefault();
  if (appShown()) stepHistory(event.button === 3 ? -1 : 1);
}

function onAuxClick(event) {
  if (event.button === 3 || event.button === 4) event.preventDefault();
}

function onCrumbClick(event) {
  const el = event.target.closest('.crumb');
  const crumb = el ? crumbs[Number(el.dataset.index)] : undefined;
  if (crumb && crumb.target !== null) openFolder(crumb.target);
}

function wireExplorer() {
  installIconSprite();
  const list = fileList();
  list.addEventListener('click', onListClick);
  list.addEventListener('dblclick', onListDoubleClick);
  list.addEventListener('contextmenu', onListContextMenu);
  byId('context-menu').addEventListener('click', (event) => {
    const act = event.target.closest('.cm-item')?.dataset.act;
    if (act && menuEntry) runMenuAction(act, menuEntry);
  });
  byId('breadcrumb').addEventListener('click', onCrumbClick);
  byId('nav-back-btn').addEventListener('click', () => stepHistory(-1));
  byId('nav-forward-btn').addEventListener('click', () => stepHistory(1));
  byId('up-btn').addEventListener('click', () => openRel(parentRel(uiState.rel)));
  byId('refresh-btn').addEventListener('click', () => {
    if (isSearchMode()) runSearch(uiState.search);
    else openFolder(uiState.path);
  });
  byId('view-list-btn').addEventListener('click', () => setView('list'));
  byId('view-grid-btn').addEventListener('click', () => setView('grid'));
  byId('preview-mode-btn').addEventListener('click', togglePreviewMode);
  byId('toolbar-path').addEventListener('click', copyPath);
  byId('upload-btn').addEventListener('click', () => hooks.upload());
  byId('empty-upload-btn').addEventListener('click', () => byId('upload-btn').click());
  byId('new-folder-btn').addEventListener('click', () => newFolder());
  byId('detail-toggle').addEventListener('click', toggleDetail);
  byId('detail-close').addEventListener('click', hideDetail);
  byId('sel-single-download').addEventListener('click', () => {
    const first = selectedItems()[0];
    if (first) hooks.download([first], { zip: first.type === 'folder' });
  });
  byId('sel-download').addEventListener('click', () => hooks.download(selectedItems(), { zip: false }));
  byId('sel-zip').addEventListener('click', () => hooks.download(selectedItems(), { zip: true }));
  byId('sel-reveal').addEventListener('click', () => {
    const first = selectedItems()[0];
    if (first) hooks.reveal(first);
  });
  byId('sel-delete').addEventListener('click', () => deleteItems(selectedItems()));
  document.addEventListener('click', onPageClick);
  document.addEventListener('keydown', onPageKey);
  document.addEventListener('mouseup', onMouseUp);
  document.addEventListener('auxclick', onAuxClick);
  // Long lists write the part on screen: follow every scroll (of any container) and resize.
  document.addEventListener('scroll', () => listWindow().scheduleUpdate(), { capture: true, passive: true });
  window.addEventListener('resize', () => listWindow().scheduleUpdate());
  wireSearch();
  renderHistoryButtons();
}

// The explorer as a view of the application (see views.js).
export const explorerView = {
  wire: wireExplorer,
  ready: () => setView(uiState.view),
  enter: () => openFolder(''),
};
