// What the explorer starts in the views that come beside it: downloads and uploads, previews,
// thumbnails, pins and the trash badge. Each view puts its own functions in with
// setExplorerHooks; until then the defaults do nothing (reveal asks the core, which answers
// whether it can).
import { errorText, stampOf } from '../format.js';
import { toast } from '../notices.js';
import { commandApi } from '../shell/command_api.js';
import { refreshUsage } from '../usage.js';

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
  reveal: async (entry) => {
    try {
      await commandApi.revealFile(entry.path, stampOf(entry), entry.type);
    } catch (e) {
      toast(`エクスプローラーで開けませんでした: ${errorText(e)}`, 'error');
    }
  },
};

export function setExplorerHooks(hooks) {
  Object.assign(explorerHooks, hooks);
}
