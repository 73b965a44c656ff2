// The explorer as a view of the application: its controls, the clicks and keys on the list and
// the page, and the toolbar. The list's events are delegated to the list and the menu; entry
// buttons and menu items run through the action table.
import { isDialogOpen } from '../frame/dialogs.js';
import { byId, typingInField } from '../frame/dom.js';
import { installIconSprite } from '../frame/icon_sprite.js';
import { toast } from '../frame/notices.js';
import { hideContextMenu } from '../frame/overlays.js';
import { explorerState } from './state.js';
import { STORAGE_KEYS, writeStored } from '../frame/storage.js';
import { dispatchAction, runAction } from './actions.js';
import { showContextMenu } from './context_menu.js';
import { hideDetail, isDetailOpen, showDetail, toggleDetail } from './detail.js';
import { collaborators, setCollaborators } from './collaborators.js';
import { crumbAt, entryOfEvent, fileList, isSearchMode, listWindow, setFocusPath, updateMarks } from './list_view.js';
import { onListKey } from './list_keys.js';
import {
  items, openFolder, openRel, renderHistoryButtons, renderList, selectedItems, stepHistory,
} from './listing.js';
import { parentRel, selectionAfterClick } from './model.js';
import { deleteItems, newFolder } from './operations.js';
import { openHit, runSearch, wireSearch } from './search.js';

// --- selection ----------------------------------------------------------------------------------

export function selectByClick(event, entry) {
  const next = selectionAfterClick(items.map((e) => e.path), explorerState.selected, explorerState.anchor, entry.path, {
    shift: event.shiftKey,
    ctrl: event.ctrlKey || event.metaKey,
  });
  explorerState.selected = next.selected;
  explorerState.anchor = next.anchor;
  setFocusPath(entry.path);
  updateMarks();
}

export function clearSelection() {
  explorerState.selected = new Set();
  updateMarks();
}

// --- views and toolbar --------------------------------------------------------------------------

export function setView(view) {
  explorerState.view = view === 'list' ? 'list' : 'grid';
  writeStored(STORAGE_KEYS.view, explorerState.view);
  renderList();
}

function togglePreviewMode() {
  explorerState.previewMode = !explorerState.previewMode;
  writeStored(STORAGE_KEYS.preview, explorerState.previewMode ? '1' : '0');
  renderList();
}

async function copyPath() {
  try {
    await navigator.clipboard.writeText(explorerState.rel);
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
    if (explorerState.selected.size > 0) {
      clearSelection();
      hideDetail();
    }
    return;
  }
  if (dispatchAction(event)) {
    setFocusPath(entry.path);
    return;
  }
  selectByClick(event, entry);
  if (explorerState.selected.size === 1 && isDetailOpen()) showDetail(entry);
}

function onListDoubleClick(event) {
  if (isSearchMode() || event.target.closest('.file-actions [data-act]')) return;
  const entry = entryOfEvent(event);
  if (entry) runAction(entry.type === 'folder' ? 'open' : 'view', entry);
}

function onListContextMenu(event) {
  event.preventDefault();
  const entry = isSearchMode() ? undefined : entryOfEvent(event);
  if (!entry) {
    hideContextMenu();
    return;
  }
  if (!explorerState.selected.has(entry.path)) {
    explorerState.selected = new Set([entry.path]);
    explorerState.anchor = entry.path;
    updateMarks();
  }
  setFocusPath(entry.path);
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
  if (explorerState.selected.size > 0 && !target.closest(KEEPS_SELECTION)) clearSelection();
}

const appShown = () => !byId('app').hidden;

function onPageKey(event) {
  if (event.isComposing || !appShown()) return;
  if (event.altKey && (event.key === 'ArrowLeft' || event.key === 'ArrowRight')) {
    event.preventDefault();
    stepHistory(event.key === 'ArrowLeft' ? -1 : 1);
    return;
  }
  if (event.key === 'Delete' && !typingInField() && !isDialogOpen() && explorerState.selected.size > 0) {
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
  const crumb = el ? crumbAt(el.dataset.index) : undefined;
  if (crumb && crumb.target !== null) openFolder(crumb.target);
}

// The selection bar's buttons for one entry run its actions; the others act on every entry.
function wireSelectionBar() {
  byId('sel-single-download').addEventListener('click', () => runAction('download', selectedItems()[0]));
  byId('sel-reveal').addEventListener('click', () => runAction('reveal', selectedItems()[0]));
  byId('sel-download').addEventListener('click', () => collaborators().downloadEach(selectedItems()));
  byId('sel-zip').addEventListener('click', () => collaborators().downloadToFolder(selectedItems()));
  byId('sel-delete').addEventListener('click', () => deleteItems(selectedItems()));
}

function wireExplorer() {
  installIconSprite();
  const list = fileList();
  list.addEventListener('click', onListClick);
  list.addEventListener('dblclick', onListDoubleClick);
  list.addEventListener('contextmenu', onListContextMenu);
  list.addEventListener('keydown', onListKey);
  byId('context-menu').addEventListener('click', dispatchAction);
  byId('breadcrumb').addEventListener('click', onCrumbClick);
  byId('nav-back-btn').addEventListener('click', () => stepHistory(-1));
  byId('nav-forward-btn').addEventListener('click', () => stepHistory(1));
  byId('up-btn').addEventListener('click', () => openRel(parentRel(explorerState.rel)));
  byId('refresh-btn').addEventListener('click', () => {
    if (isSearchMode()) runSearch(explorerState.search);
    else openFolder(explorerState.path);
  });
  byId('view-list-btn').addEventListener('click', () => setView('list'));
  byId('view-grid-btn').addEventListener('click', () => setView('grid'));
  byId('preview-mode-btn').addEventListener('click', togglePreviewMode);
  byId('toolbar-path').addEventListener('click', copyPath);
  byId('upload-btn').addEventListener('click', () => collaborators().upload());
  byId('empty-upload-btn').addEventListener('click', () => byId('upload-btn').click());
  byId('new-folder-btn').addEventListener('click', () => newFolder());
  byId('detail-toggle').addEventListener('click', toggleDetail);
  byId('detail-close').addEventListener('click', hideDetail);
  wireSelectionBar();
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

// The explorer as a view of the application (see frame/views.js), given what it starts in the
// features beside it (see collaborators.js); the page registers it once.
export function explorerView(given) {
  setCollaborators(given);
  return {
    wire: wireExplorer,
    ready: () => setView(explorerState.view),
    enter: () => openFolder(''),
  };
}
