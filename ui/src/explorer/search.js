// Search: the overlay as the user types (one quick search 250 ms after the last keystroke, the
// first 10 hits, walked with the arrow keys), and the full result in the explorer's list.
import { byId, hide, show } from '../frame/dom.js';
import { errorText } from '../frame/format.js';
import { toast } from '../frame/notices.js';
import { commandApi } from '../core/command_api.js';
import { explorerState } from './state.js';
import {
  beginLoad, endLoad, isCurrentLoad, openFolder, openRel, renderNewList, rootPath, searchListKey, setItems,
} from './listing.js';
import { renderOverlayRow } from './markup.js';
import { entriesOf, parentPathOf } from './model.js';

export const QUICK_SEARCH_DELAY_MS = 250;
export const OVERLAY_ROWS = 10;

let quickTimer = 0;

const overlayField = () => byId('search-overlay-input');
const results = () => byId('search-overlay-results');
const rows = () => [...results().querySelectorAll('.sor-row')];

function cancelQuickSearch() {
  clearTimeout(quickTimer);
  quickTimer = 0;
}

function scheduleQuickSearch(text) {
  cancelQuickSearch();
  quickTimer = setTimeout(() => {
    quickTimer = 0;
    quickSearch(text);
  }, QUICK_SEARCH_DELAY_MS);
}

const emptyNote = (textValue) => `<div class="search-overlay-empty">${textValue}</div>`;

function openOverlay(value) {
  const field = overlayField();
  field.value = value;
  show(byId('search-overlay'));
  results().innerHTML = emptyNote('検索中...');
  hide(byId('search-overlay-foot'));
  field.focus();
  field.setSelectionRange(field.value.length, field.value.length);
}

async function quickSearch(text) {
  try {
    const answer = await commandApi.search(text);
    if (byId('search-overlay').hidden) return; // the search was closed meanwhile
    explorerState.searchResults = answer;
    renderOverlay();
  } catch (e) {
    toast(errorText(e), 'error');
  }
}

export function renderOverlay() {
  const answer = explorerState.searchResults;
  const hits = entriesOf(answer);
  const total = typeof answer?.total === 'number' ? answer.total : hits.length;
  const shown = hits.slice(0, OVERLAY_ROWS);
  if (shown.length === 0) {
    results().innerHTML = emptyNote('一致する項目がありません');
    hide(byId('search-overlay-foot'));
    return;
  }
  results().innerHTML = shown.map(renderOverlayRow).join('');
  byId('search-show-all').textContent = `すべて表示（${total}件）`;
  byId('search-overlay-foot').hidden = total <= OVERLAY_ROWS;
}

function resetSearch() {
  byId('search-input').value = '';
  overlayField().value = '';
  explorerState.search = '';
  explorerState.searchResults = null;
  setItems([]);
  cancelQuickSearch();
}

export function closeSearch() {
  hide(byId('search-overlay'));
  resetSearch();
  openFolder(explorerState.path);
}

// Opens a hit of the last answer by its path: a folder itself, a file in its folder, selected.
export function openHit(path) {
  const hit = entriesOf(explorerState.searchResults).find((e) => e?.path === path);
  if (!hit) return;
  hide(byId('search-overlay'));
  resetSearch();
  if (hit.type === 'folder') {
    openRel(typeof hit.rel === 'string' ? hit.rel : String(hit.path).replace(rootPath(), ''));
  } else {
    openFolder(parentPathOf(hit.path) || rootPath(), hit.path);
  }
}

// The full result in the explorer's list.
export async function runSearch(text) {
  explorerState.search = text;
  byId('search-input').value = text;
  const ticket = beginLoad();
  try {
    const answer = await commandApi.search(text);
    if (!isCurrentLoad(ticket)) return;
    explorerState.searchResults = answer ?? { folders: [], files: [], total: 0, truncated: false };
    setItems(entriesOf(answer));
    explorerState.selected = new Set();
    explorerState.anchor = '';
    explorerState.focus = '';
    renderNewList(searchListKey(text));
  } catch (e) {
    if (!isCurrentLoad(ticket)) return;
    explorerState.searchResults = null;
    toast(errorText(e), 'error');
  } finally {
    endLoad(ticket);
  }
}

function setActiveRow(index) {
  const all = rows();
  all.forEach((row, i) => row.classList.toggle('active', i === index));
  all[index]?.scrollIntoView({ block: 'nearest' });
}

function onOverlayKey(event) {
  event.stopPropagation(); // no key typed here reaches the page-wide handlers
  if (event.isComposing) return;
  const all = rows();
  const active = all.findIndex((row) => row.classList.contains('active'));
  if (event.key === 'Escape') {
    event.preventDefault();
    closeSearch();
  } else if (event.key === 'Enter') {
    event.preventDefault();
    const row = all[active >= 0 ? active : 0];
    if (row) openHit(row.dataset.path);
  } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
    event.preventDefault();
    if (all.length === 0) return;
    let next;
    if (event.key === 'ArrowDown') next = active < 0 ? 0 : (active + 1) % all.length;
    else next = active < 0 ? all.length - 1 : (active - 1 + all.length) % all.length;
    setActiveRow(next);
  }
}

export function wireSearch() {
  const top = byId('search-input');
  top.addEventListener('input', () => {
    explorerState.search = top.value;
    cancelQuickSearch();
    const text = top.value.trim();
    if (text === '') {
      hide(byId('search-overlay'));
      explorerState.searchResults = null;
      openFolder(explorerState.path);
      return;
    }
    openOverlay(top.value);
    scheduleQuickSearch(text);
  });
  top.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !event.isComposing) closeSearch();
  });

  const field = overlayField();
  field.addEventListener('input', () => {
    top.value = field.value;
    explorerState.search = field.value;
    cancelQuickSearch();
    const text = field.value.trim();
    if (text === '') {
      results().innerHTML = '';
      hide(byId('search-overlay-foot'));
      explorerState.searchResults = null;
      return;
    }
    scheduleQuickSearch(text);
  });
  field.addEventListener('keydown', onOverlayKey);

  results().addEventListener('click', (event) => {
    const row = event.target.closest('.sor-row');
    if (row) openHit(row.dataset.path);
  });
  results().addEventListener('mouseover', (event) => {
    const row = event.target.closest('.sor-row');
    if (row) setActiveRow(rows().indexOf(row));
  });
  byId('search-overlay-clear').addEventListener('click', closeSearch);
  byId('search-overlay').addEventListener('click', (event) => {
    if (event.target === event.currentTarget) closeSearch();
  });
  byId('search-show-all').addEventListener('click', () => {
    const text = field.value.trim();
    cancelQuickSearch();
    hide(byId('search-overlay'));
    if (text !== '') runSearch(text);
  });
}
