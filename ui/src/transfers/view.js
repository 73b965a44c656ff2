// The transfers as a view of the application: the core's "transfer" events and the files dropped
// on the window. The explorer's download and upload controls call the transfers through what the
// page gives it when it registers the explorer.
import { listen, onDragDrop } from '../core/bridge.js';
import { isShownEvent } from './own.js';
import { onTransfer } from './panel.js';
import { onWindowDrag } from './uploads.js';

function wireTransfers() {
  listen('transfer', (event) => {
    if (isShownEvent(event)) onTransfer(event);
  });
  onDragDrop(onWindowDrag);
}

export const transfersView = { wire: wireTransfers };
