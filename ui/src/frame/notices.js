// Notices in the corner: dismissed by a click or after a while, fading out over 200 ms.
import { byId } from './dom.js';

export const TOAST_MS = 3600;
const FADE_MS = 200;

// Fades the notice out and removes it; a second call does nothing.
function dismiss(el) {
  if (el.dataset.closing) return;
  el.dataset.closing = '1';
  el.style.opacity = '0';
  setTimeout(() => el.remove(), FADE_MS);
}

// Shows a notice element: click or timeout dismisses it.
export function showNotice(el, ms = TOAST_MS) {
  el.addEventListener('click', () => dismiss(el));
  byId('toast-container')?.append(el);
  setTimeout(() => dismiss(el), ms);
  return el;
}

// kind: "info" (the default), "ok" or "error".
export function toast(text, kind = 'info') {
  const el = document.createElement('div');
  el.className = `toast ${kind}`;
  el.textContent = text ?? '';
  return showNotice(el);
}
