// The preview dialog: the waiting text, the thumbnail while the copy comes, then the image, the
// PDF document in a frame, the text preview or the failure text; media go to the players. The
// dialog's open and reveal buttons act on the entry shown from the moment it opens. A kind that
// the dialog only points to the default application for is not fetched, and an entry whose name
// hides the kind of its file is neither shown nor handed to the desktop.
import { byId, show } from '../frame/dom.js';
import { errorText, escapeHtml as esc, formatSize, stampOf, withPrefix } from '../frame/format.js';
import { toast } from '../frame/notices.js';
import { emptyPreviewBody } from '../frame/overlays.js';
import { commandApi } from '../core/command_api.js';
import { hasThumbnail } from '../explorer/index.js';
import { playMedia } from './media.js';
import { isVideoExt, previewKind, previewRoad } from './model.js';
import { assetAddress } from './thumbnails.js';

const OTHER_KIND = 'この形式は「既定のアプリで開く」で確認してください';
const NO_PREVIEW = 'プレビューがありません';
export const KIND_MISMATCH = '表示名とファイルの種類が一致しません';

let shownEntry = null; // the entry of the dialog, for its buttons
let ticket = 0; // the preview now shown; answers of an earlier one are dropped

const spinnerWith = (text) => `<div class="spinner"></div><p>${esc(text)}</p>`;

// The body's markup for the preview command's answer.
export function previewMarkup(entry, answer) {
  if (answer === null || answer === undefined) return failureMarkup(NO_PREVIEW);
  if (typeof answer === 'object' && typeof answer.file === 'string') {
    const road = previewRoad(entry);
    const url = esc(assetAddress(answer.file));
    if (road === 'image') return `<img class="preview-image" src="${url}" alt="${esc(entry?.name)}">`;
    // Not sandboxed by attribute: Chromium shows no PDF in a sandboxed frame. The answer's own
    // policy sandboxes the document instead.
    if (road === 'pdf') return `<iframe src="${url}" title="${esc(entry?.name)}"></iframe>`;
    return `<p class="text-preview">${OTHER_KIND}</p>`;
  }
  const text = typeof answer?.text === 'string' ? answer.text : JSON.stringify(answer, null, 2);
  return `<pre class="text-preview">${esc(text)}</pre>`;
}

const failureMarkup = (text) => `<p class="text-preview">プレビューを読み込めませんでした: ${esc(text)}</p>`;

export async function openPreview(entry) {
  const mine = ++ticket;
  shownEntry = entry;
  const body = byId('preview-body');
  byId('preview-title').textContent = entry?.name ?? '';
  byId('preview-size').textContent = formatSize(entry?.size ?? 0);
  show(byId('preview-overlay'));
  emptyPreviewBody();
  const road = previewRoad(entry);
  if (road === 'media') {
    playMedia(body, entry, isVideoExt(previewKind(entry)));
    return;
  }
  if (road === 'mismatch' || road === 'other') {
    body.innerHTML = road === 'mismatch' ? failureMarkup(KIND_MISMATCH) : `<p class="text-preview">${OTHER_KIND}</p>`;
    return;
  }
  const waiting = '読み込み中...';
  body.innerHTML = `<div class="loading">${spinnerWith(waiting)}</div>`;
  const current = () => mine === ticket && !byId('preview-overlay').hidden;

  let answered = false;
  const stamp = stampOf(entry);
  if (hasThumbnail(entry)) {
    commandApi.thumb(entry.path, stamp).then((local) => {
      if (answered || !current() || typeof local !== 'string' || local === '') return;
      body.innerHTML = `<img class="preview-image is-loading" src="${esc(assetAddress(local))}">` +
        `<div class="pdf-loading">${spinnerWith(waiting)}</div>`;
    }, () => {});
  }
  let markup;
  try {
    markup = previewMarkup(entry, await commandApi.preview(entry.path, stamp));
  } catch (e) {
    markup = failureMarkup(errorText(e));
  }
  answered = true;
  if (current()) body.innerHTML = markup;
}

// Whether the entry is a file whose name hides its kind: then nothing of it goes to the desktop.
const hidesItsKind = (entry) => entry?.type !== 'folder' && previewKind(entry) === null;

// Opens the entry with its default application.
export async function openWithDefaultApp(entry) {
  if (!entry) return;
  if (hidesItsKind(entry)) {
    toast(withPrefix('開けませんでした: ', KIND_MISMATCH), 'error');
    return;
  }
  toast('既定のアプリで開く準備をしています…', 'info');
  try {
    await commandApi.openFile(entry.path, stampOf(entry));
  } catch (e) {
    toast(withPrefix('開けませんでした: ', e), 'error');
  }
}

// Shows the entry selected in its folder.
export async function revealItem(entry) {
  if (!entry) return;
  if (hidesItsKind(entry)) {
    toast(withPrefix('エクスプローラーで開けませんでした: ', KIND_MISMATCH), 'error');
    return;
  }
  try {
    await commandApi.revealFile(entry.path, stampOf(entry), entry.type);
  } catch (e) {
    toast(withPrefix('エクスプローラーで開けませんでした: ', e), 'error');
  }
}

export const previewEntry = () => shownEntry;
