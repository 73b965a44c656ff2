// The pins as a view of the application: the sidebar's pin buttons and the moments of the sync:
// sign-in, the 30-second timer, the window's focus and the page becoming visible again. What the
// explorer asks of the pins (the context menu's pin item, deletions and relists) the page gives
// it when it registers the explorer.
import { byId } from '../frame/dom.js';
import { toast } from '../frame/notices.js';
import { onRefreshTick } from '../frame/refresh_timer.js';
import { openPin, renderPins } from './sidebar_list.js';
import { syncPins, unpinPaths, unpinTrashed } from './sync.js';

const pinOfEvent = (event) => {
  const button = event.target instanceof Element ? event.target.closest('.side-pin') : null;
  return button ? { path: button.dataset.path ?? '', type: button.dataset.type ?? 'file' } : null;
};

function wirePins() {
  const list = byId('side-pins-list');
  list.addEventListener('click', (event) => {
    const pin = pinOfEvent(event);
    if (pin) openPin(pin);
  });
  // A right-click unpins: the browser's menu is prevented and the event goes no further.
  list.addEventListener('contextmenu', (event) => {
    const pin = pinOfEvent(event);
    if (!pin) return;
    event.preventDefault();
    event.stopPropagation();
    unpinPaths([pin.path]);
    toast('ピン止めを解除しました', 'info');
  });
  onRefreshTick(syncPins);
  window.addEventListener('focus', () => syncPins());
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden) syncPins();
  });
}

// At sign-in: the local copy at once, then the server's list, then the pins of trashed items go.
async function enterPins() {
  renderPins();
  await syncPins();
  await unpinTrashed();
}

export const pinsView = { wire: wirePins, enter: enterPins };
