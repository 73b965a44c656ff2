// The page's own title bar: window buttons, the maximized state, dragging and the host text.
// Facilities that the shell lacks or refuses leave the buttons without effect, silently.
import { byId } from './dom.js';
import { hostOf } from './format.js';
import { currentWindow } from '../core/bridge.js';
import { uiState } from './state.js';

const ignore = () => {};

// Presses on these start no window move.
const CLICKABLE = 'button, a, input, select, textarea, label, [role="button"], [tabindex]';

async function syncMaximized() {
  let maximized = false;
  try {
    maximized = await currentWindow.isMaximized();
  } catch {
    maximized = false;
  }
  document.body.classList.toggle('is-maximized', maximized);
  const max = byId('titlebar-max');
  if (max) {
    const label = maximized ? '元に戻す' : '最大化';
    max.title = label;
    max.setAttribute('aria-label', label);
  }
}

export function wireTitlebar() {
  byId('titlebar-min')?.addEventListener('click', () => currentWindow.minimize().catch(ignore));
  byId('titlebar-max')?.addEventListener('click', () => currentWindow.toggleMaximize().catch(ignore));
  byId('titlebar-close')?.addEventListener('click', () => currentWindow.close().catch(ignore));

  // The whole bar is the drag region; a double press maximizes or restores.
  const bar = document.querySelector('.app-titlebar');
  bar?.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || e.target.closest(CLICKABLE)) return;
    if (e.detail >= 2) currentWindow.toggleMaximize().catch(ignore);
    else currentWindow.startDragging().catch(ignore);
  });

  currentWindow.onResized(() => syncMaximized());
  syncMaximized();
}

// The host of the settings' server address while signed in; empty otherwise.
export function renderTitlebarHost() {
  const sub = byId('titlebar-sub');
  if (!sub) return;
  sub.textContent = uiState.conn ? hostOf(uiState.settings?.serverUrl) : '';
}
