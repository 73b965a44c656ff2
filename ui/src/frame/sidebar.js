// The sidebar's collapse: stored across starts, animated when the user changes it.
import { byId } from './dom.js';
import { readStored, STORAGE_KEYS, writeStored } from './storage.js';

const ANIMATION_MS = 260;
let animationTimer = 0;

const sidebar = () => byId('sidebar');

export function isCollapsed() {
  return sidebar()?.classList.contains('collapsed') ?? false;
}

// Sets the collapsed state; `store` keeps it for the next start, `animate` marks the change so
// that a narrow window keeps the sidebar above the content while it narrows.
export function setCollapsed(collapsed, { store = true, animate = false } = {}) {
  const el = sidebar();
  if (!el) return;
  const changed = el.classList.contains('collapsed') !== collapsed;
  el.classList.toggle('collapsed', collapsed);
  if (store) writeStored(STORAGE_KEYS.sidebarCollapsed, collapsed ? '1' : '0');
  if (animate && changed) {
    el.classList.add('sidebar-animating');
    clearTimeout(animationTimer);
    animationTimer = setTimeout(() => el.classList.remove('sidebar-animating'), ANIMATION_MS);
  }
}

export function wireSidebar() {
  setCollapsed(readStored(STORAGE_KEYS.sidebarCollapsed) === '1', { store: false });
  byId('sidebar-toggle')?.addEventListener('click', () => setCollapsed(!isCollapsed(), { animate: true }));
  byId('sidebar-backdrop')?.addEventListener('click', () => setCollapsed(true, { animate: true }));
}
