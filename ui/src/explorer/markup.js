// Markup of the explorer: cards and list rows, search rows, crumbs, the context menu and the
// detail panel. Pure text builders; every outside text goes through escapeHtml.
import { escapeHtml as esc, formatSize } from '../frame/format.js';
import { actionIconRef, kindIconRef } from '../frame/icon_sprite.js';
import { kindOf } from './kinds.js';
import { detailRows, detailsLine, folderUsage, isEmptyFolder, parentDirOf } from './model.js';

const dataOf = (entry) =>
  `data-path="${esc(entry?.path)}" data-type="${esc(entry?.type)}" data-name="${esc(entry?.name)}"`;

function badgesOf(entry) {
  let out = '';
  if (entry?.permission?.has === true) out += '<span class="perm-badge" title="権限制限あり">🔒</span>';
  if (entry?.shared === true) out += '<span class="share-badge" title="共有リンク作成済み">🔗</span>';
  if (entry?.type === 'folder' && entry?.shared_dir === true) {
    out += '<span class="org-share-badge" title="組織の共有ディレクトリ">👥</span>';
  }
  return out;
}

// The buttons show only while the pointer is over their item, so they take no Tab stop: the
// keyboard reaches an item through the list (Enter opens it, Delete deletes the selection).
const miniButton = (act, label, extra = '') =>
  `<button type="button" class="mini-btn${extra}" data-act="${act}" title="${label}" aria-label="${label}" tabindex="-1">` +
  `${actionIconRef(act)}</button>`;

// The icon element of a card; `thumbSlot` says whether a file gets a thumbnail slot.
function iconOf(entry, thumbSlot) {
  const badges = badgesOf(entry);
  if (entry?.type === 'folder') {
    const cls = `file-icon folder${isEmptyFolder(entry) ? ' empty' : ''}${entry.shared_dir === true ? ' org-shared' : ''}`;
    return `<div class="${cls}">${kindIconRef('folder')}${badges}</div>`;
  }
  const kind = kindOf(entry);
  if (thumbSlot) {
    return `<div class="file-thumb" data-thumb="${esc(entry?.path)}">${kindIconRef(kind)}${badges}</div>`;
  }
  return `<div class="file-icon ${kind}">${kindIconRef(kind)}${badges}</div>`;
}

function usageOf(entry) {
  const usage = folderUsage(entry);
  if (!usage) return '';
  // The fill's width is set after the markup is in place: the page's policy allows no inline styles.
  return `<div class="folder-usage${usage.danger ? ' danger' : ''}" title="${esc(usage.title)}">` +
    `<div class="folder-usage-bar"><div class="folder-usage-fill" data-width="${usage.percent}"></div></div>` +
    `<span class="folder-usage-pct">${usage.percent}%</span></div>`;
}

// The name and the details line; both may be cut by the card's width, so each carries its full
// text as a title.
const metaOf = (name, details) => `<div class="file-name" title="${esc(name)}">${esc(name)}</div>` +
  `<div class="file-details" title="${esc(details)}">${esc(details)}</div>`;

// One item; the class of the list decides whether it shows as a card or a row. Items take the
// focus but no Tab stop: the list gives one of them its one stop (see list_view.js).
export function renderCard(entry, { selected = false, thumbSlot = false } = {}) {
  const isFile = entry?.type !== 'folder';
  return `<div class="file-item${selected ? ' selected' : ''}" ${dataOf(entry)} tabindex="-1">` +
    iconOf(entry, thumbSlot) +
    `<div class="file-meta">${metaOf(entry?.name, detailsLine(entry))}${usageOf(entry)}</div>` +
    '<div class="file-actions">' +
    miniButton('download', 'ダウンロード') +
    miniButton('rename', '名前を変更') +
    (isFile ? miniButton('view', 'プレビュー') : '') +
    miniButton('delete', '削除', ' danger') +
    '</div></div>';
}

// One hit of the full search result.
export function renderSearchRow(entry) {
  const folder = entry?.type === 'folder';
  const parent = parentDirOf(entry?.rel);
  const details = folder ? `フォルダ · ${parent}` : `${formatSize(entry?.size)} · ${parent}`;
  return `<div class="file-item search-item" ${dataOf(entry)} tabindex="-1">` +
    `<div class="file-icon ${kindOf(entry)}">${kindIconRef(kindOf(entry))}</div>` +
    `<div class="file-meta">${metaOf(entry?.name, details)}</div>` +
    '<div class="file-actions"><span class="search-badge name">名前一致</span></div></div>';
}

// One row of the search overlay.
export function renderOverlayRow(entry) {
  const folder = entry?.type === 'folder';
  return `<button type="button" class="sor-row" ${dataOf(entry)}>` +
    `<span class="sor-icon ${kindOf(entry)}">${kindIconRef(kindOf(entry))}</span>` +
    `<span class="sor-main"><span class="sor-name">${esc(entry?.name)}</span>` +
    `<span class="sor-dir">${esc(parentDirOf(entry?.rel))}</span></span>` +
    `<span class="sor-type">${folder ? 'フォルダ' : esc(formatSize(entry?.size))}</span></button>`;
}

// The markup of crumb i of breadcrumbOf's crumbs: the home button, or a separator and a button;
// data-index names the crumb for the click.
export function renderCrumb(c, i) {
  const cls = `crumb${c.current ? ' current' : ''}`;
  if (c.home) return `<button type="button" class="${cls}" data-index="${i}">${actionIconRef('home')}ホーム</button>`;
  return '<span class="crumb-sep">›</span>' +
    `<button type="button" class="${cls}" data-index="${i}" title="${esc(c.title)}">${esc(c.label)}</button>`;
}

// The breadcrumb from breadcrumbOf's crumbs.
export const renderCrumbs = (crumbs) => crumbs.map(renderCrumb).join('');

// The items of the context menu for an entry.
export function contextMenuItems(entry, pinned) {
  const folder = entry?.type === 'folder';
  const items = [];
  if (folder) items.push(['open', 'フォルダを開く', 'openFolder']);
  if (folder) items.push(['download', 'ZIP でダウンロード', 'zip']);
  else items.push(['view', 'プレビュー', 'view']);
  if (!folder) items.push(['download', 'ダウンロード', 'download']);
  items.push(['reveal', 'エクスプローラーで開く', 'reveal']);
  items.push(['rename', '名前を変更', 'rename']);
  items.push(pinned ? ['pin', 'ピン止めを解除', 'unpin'] : ['pin', 'ピン止め', 'pin']);
  items.push(['delete', '削除', 'delete', ' danger']);
  return items;
}

export function renderContextMenu(entry, pinned) {
  return contextMenuItems(entry, pinned).map(([act, label, icon, extra = '']) =>
    `<button type="button" class="cm-item${extra}" data-act="${act}">${actionIconRef(icon)}<span>${label}</span></button>`,
  ).join('');
}

// The detail panel's content for an entry.
export function renderDetail(entry) {
  const kind = entry?.type === 'folder' ? 'folder' : kindOf(entry);
  const rows = detailRows(entry).map(([label, value]) =>
    `<div class="detail-row"><span>${esc(label)}</span><span>${esc(value)}</span></div>`).join('');
  return `<div id="detail-preview" class="detail-preview"><div class="file-icon ${kind} detail-big">` +
    `${kindIconRef(kind)}</div></div>` +
    `<div class="detail-name">${esc(entry?.name)}</div><div class="detail-rows">${rows}</div>`;
}
