// What the explorer starts in the views that come beside it: downloads and uploads, previews,
// thumbnails, pins and the trash badge. Each view puts its own functions in with
// setExplorerHooks; until then the defaults do nothing.
import { refreshUsage } from '../frame/usage.js';

export const explorerHooks = {
  download: (_entry) => {}, // one entry: its button, the menu, the selection bar's single one
  downloadEach: (_entries) => {}, // the selection, one after another
  downloadToFolder: (_entries) => {}, // the selection into one folder, each entry a file of its own
  upload: () => {}, // the upload button's picker
  preview: (_entry) => {},
  loadThumbnails: () => {}, // after each rendering outside search mode
  detailThumbnail: (_entry) => {}, // the detail panel's thumbnail
  prepareOfficePreviews: () => {},
  isPinned: (_path) => false,
  togglePin: (_entry) => {},
  unpinPaths: (_paths) => {},
  renderPins: () => {},
  refreshTrashBadge: () => {},
  refreshUsage: () => refreshUsage(),
  reveal: (_entry) => {},
};

export function setExplorerHooks(hooks) {
  Object.assign(explorerHooks, hooks);
}
