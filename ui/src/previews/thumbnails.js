// Thumbnails in the page: the slots of the list written into the page (only the rows on screen
// of a long folder), asked through one queue of at most 8 calls, and the detail panel's one.
// A slot keeps its thumbnail while it stays in the page; a slot that left is not asked for.
import { byId } from '../frame/dom.js';
import { escapeHtml as esc, stampOf } from '../frame/format.js';
import { entryOf, fileList, showsThumbnails } from '../explorer/index.js';
import { commandApi } from '../core/command_api.js';
import { assetUrl } from '../core/bridge.js';
import { ThumbQueue } from './model.js';

// One asset address per local file.
const addresses = new Map();
export function assetAddress(local) {
  let url = addresses.get(local);
  if (url === undefined) {
    url = assetUrl(local);
    addresses.set(local, url);
  }
  return url;
}

const asked = new WeakSet(); // slots already handed to the queue

function showThumb(slot, local) {
  if (!slot.isConnected) return;
  const entry = entryOf(slot.dataset.thumb);
  slot.innerHTML = `<img class="item-thumb" src="${esc(assetAddress(local))}" alt="${esc(entry?.name ?? '')}" loading="lazy">`;
}

const queue = new ThumbQueue((path, stamp) => commandApi.thumb(path, stamp), showThumb);

// After each write of the list outside search mode.
export function loadThumbnails() {
  queue.drop((slot) => slot.isConnected);
  if (!showsThumbnails()) return;
  for (const slot of fileList().querySelectorAll('.file-thumb[data-thumb]')) {
    if (asked.has(slot)) continue;
    const entry = entryOf(slot.dataset.thumb);
    if (!entry) continue;
    asked.add(slot);
    queue.add(entry.path, stampOf(entry), slot);
  }
}

// The detail panel's thumbnail: the big icon gives way to it while the panel still shows the
// same box. A failure leaves the icon.
export async function detailThumbnail(entry) {
  const box = byId('detail-preview');
  if (!box) return;
  let local = null;
  try {
    local = await commandApi.thumb(entry.path, stampOf(entry));
  } catch {
    return;
  }
  if (typeof local !== 'string' || local === '' || !box.isConnected) return;
  box.innerHTML = `<img class="detail-thumb" src="${esc(assetAddress(local))}" alt="">`;
}

