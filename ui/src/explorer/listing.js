// The explorer's list state and its loading: the entries shown, the folder listing with its
// history, the quiet relist, and the ticket that lets only the latest listing or full search
// write what it got. Rename, delete, new folder and search change the list through here.
import { byId, hide, show } from '../frame/dom.js';
import { errorText } from '../frame/format.js';
import { toast } from '../frame/notices.js';
import { commandApi } from '../core/command_api.js';
import { uiState } from '../frame/state.js';
import { explorerState } from './state.js';
import { collaborators } from './collaborators.js';
import { renderEmptyState, renderItems, revealPath } from './list_view.js';
import { entriesOf, History, pathOfRel, rootPathOf } from './model.js';

// The entries shown, in the answer's order (folders, then files), or the search hits.
export let items = [];
const history = new History();

// Every listing or full search takes a ticket; only the latest one may write what it got.
let loadTicket = 0;
// What the list shows: the folder's path, or the search text; another one starts at the top.
let shownList = null;

export const rootPath = () => rootPathOf(uiState.conn);

export function setItems(entries) {
  items = entries;
}

// Renders everything that depends on items and the explorer's state.
export const renderList = () => renderItems(items);

// The entries shown, for the other features.
export const shownEntries = () => items;

// Renders a listing or search result: at the top of the main column when it shows another
// folder or search than before, where it was when the same one is listed again.
export function renderNewList(key) {
  const fromTop = key !== shownList;
  shownList = key;
  renderItems(items, { fromTop });
}

export const searchListKey = (text) => `search:${text}`;

// The selected entries in list order.
export function selectedItems() {
  return items.filter((e) => explorerState.selected.has(e.path));
}

export function beginLoad() {
  loadTicket += 1;
  show(byId('loading'));
  explorerState.loading = true;
  renderEmptyState();
  return loadTicket;
}

export const isCurrentLoad = (ticket) => ticket === loadTicket;

// Ends the loading state of this ticket without rendering: for a rendering that follows at once.
function stopLoading(ticket) {
  if (ticket !== loadTicket) return false;
  hide(byId('loading'));
  explorerState.loading = false;
  return true;
}

export function endLoad(ticket) {
  if (stopLoading(ticket)) renderEmptyState();
}

function takeListing(answer) {
  explorerState.path = typeof answer?.path === 'string' ? answer.path : explorerState.path;
  explorerState.rel = typeof answer?.rel === 'string' && answer.rel !== '' ? answer.rel : '/';
  items = entriesOf(answer);
}

// Lists a folder and shows it; with a focus path that item is selected and scrolled into view.
export async function openFolder(path, focus = '') {
  const ticket = beginLoad();
  try {
    const answer = await commandApi.list(path);
    if (!isCurrentLoad(ticket)) return; // a newer listing or search has taken over
    takeListing(answer);
    explorerState.search = '';
    explorerState.searchResults = null;
    byId('search-input').value = '';
    explorerState.selected = new Set(focus ? [focus] : []);
    explorerState.anchor = focus;
    explorerState.focus = focus;
    history.push(explorerState.path);
    // The loading state ends before the list is written, so that the page is laid out once.
    stopLoading(ticket);
    renderHistoryButtons();
    renderNewList(`folder:${explorerState.path}`);
    if (focus) revealPath(focus);
  } catch (e) {
    if (isCurrentLoad(ticket)) toast(errorText(e), 'error');
  } finally {
    endLoad(ticket);
    renderHistoryButtons();
  }
}

// Opens a folder given relative to the account root.
export const openRel = (rel) => openFolder(pathOfRel(rootPath(), rel));

// Selects the listed entry with this path alone and brings it on screen; false when the folder
// shown does not list it.
export function selectListed(path) {
  if (!items.some((e) => e.path === path)) return false;
  explorerState.selected = new Set([path]);
  renderList();
  revealPath(path);
  return true;
}

// Lists the current folder again without the loading state; the selection keeps what is still
// listed. Skipped while a listing or a search runs, and dropped when one started meanwhile.
export async function relistQuietly() {
  if (explorerState.search || explorerState.loading) return;
  const ticket = loadTicket;
  try {
    const answer = await commandApi.list(explorerState.path);
    if (ticket !== loadTicket || explorerState.search || explorerState.loading) return;
    takeListing(answer);
    const listed = new Set(items.map((e) => e.path));
    explorerState.selected = new Set([...explorerState.selected].filter((p) => listed.has(p)));
    if (!listed.has(explorerState.anchor)) explorerState.anchor = '';
    renderList();
    collaborators().renderPins();
  } catch {
    // the list stays as it is
  }
}

export function renderHistoryButtons() {
  byId('nav-back-btn').disabled = !history.canBack;
  byId('nav-forward-btn').disabled = !history.canForward;
  byId('nav-back-btn').style.opacity = history.canBack ? '1' : '0.4';
  byId('nav-forward-btn').style.opacity = history.canForward ? '1' : '0.4';
}

// A step back (-1) or forward (+1) through the folders opened.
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
