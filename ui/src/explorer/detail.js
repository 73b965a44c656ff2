// The detail panel: the big icon (or the thumbnail), the name and the rows of one entry.
import { byId } from '../frame/dom.js';
import { collaborators } from './collaborators.js';
import { selectedItems } from './listing.js';
import { renderDetail } from './markup.js';
import { hasThumbnail } from './model.js';

export const isDetailOpen = () => byId('detail-panel').classList.contains('open');

export function showDetail(entry) {
  byId('detail-body').innerHTML = renderDetail(entry);
  byId('detail-panel').classList.add('open');
  byId('detail-toggle').classList.add('active');
  if (hasThumbnail(entry)) collaborators().detailThumbnail(entry);
}

export function hideDetail() {
  byId('detail-panel').classList.remove('open');
  byId('detail-toggle').classList.remove('active');
}

// Closes an open panel; a closed one opens on the first selected entry.
export function toggleDetail() {
  if (isDetailOpen()) {
    hideDetail();
    return;
  }
  const first = selectedItems()[0];
  if (first) showDetail(first);
}
