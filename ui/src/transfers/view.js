// The transfers as a view of the application: the explorer's download and upload controls, the
// core's "transfer" events and the files dropped on the window.
import { setExplorerHooks } from '../explorer/hooks.js';
import { listen, onDragDrop } from '../shell/bridge.js';
import { downloadItem, downloadSelectedEach, downloadSelectedToFolder } from './downloads.js';
import { onTransfer } from './panel.js';
import { onWindowDrag, pickAndUpload } from './uploads.js';

function wireTransfers() {
  setExplorerHooks({
    download: (entry) => downloadItem(entry),
    downloadEach: downloadSelectedEach,
    downloadToFolder: downloadSelectedToFolder,
    upload: pickAndUpload,
  });
  listen('transfer', onTransfer);
  onDragDrop(onWindowDrag);
}

export const transfersView = { wire: wireTransfers };
