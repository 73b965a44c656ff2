// Markup of the trash table: one row per entry with its six cells, or the single message row.
// Every outside text goes through escapeHtml.
import { escapeHtml as esc, formatDate, formatSize } from '../frame/format.js';
import { actionIconRef } from '../frame/icon_sprite.js';
import { remainingText } from './model.js';

// The one row whose cell spans the six columns: loading, empty or an error text.
export const messageRow = (message) => `<tr><td colspan="6" class="admin-empty">${esc(message)}</td></tr>`;

function typeBadge(entry) {
  return entry?.type === 'folder'
    ? '<span class="badge badge-folder">フォルダ</span>'
    : '<span class="badge badge-file">ファイル</span>';
}

function actions(entry) {
  const path = esc(entry?.path);
  return '<div class="row-actions">' +
    `<button type="button" class="mini-btn trash-restore" data-path="${path}" title="復元" aria-label="復元">` +
    `${actionIconRef('restore')}</button>` +
    `<button type="button" class="mini-btn danger trash-permanent" data-path="${path}" data-name="${esc(entry?.name)}" ` +
    `data-type="${esc(entry?.type)}" title="完全に削除" aria-label="完全に削除">${actionIconRef('delete')}</button>` +
    '</div>';
}

export function trashRow(entry) {
  return '<tr>' +
    `<td class="org-member-name" title="${esc(entry?.path)}">${esc(entry?.name)}</td>` +
    `<td>${typeBadge(entry)}</td>` +
    `<td class="org-member-usage">${esc(formatSize(entry?.size ?? 0))}</td>` +
    `<td class="org-member-last">${esc(formatDate(entry?.deleted_at))}</td>` +
    `<td class="org-member-last trash-remaining">${esc(remainingText(entry?.remaining_seconds))}</td>` +
    `<td class="org-act-col">${actions(entry)}</td>` +
    '</tr>';
}
