// The context menu of an entry, kept inside the window; its items run through the action table.
import { byId, show } from '../frame/dom.js';
import { collaborators } from './collaborators.js';
import { renderContextMenu } from './markup.js';
import { menuPosition } from './model.js';

let menuEntry = null;

// The entry the menu was last opened for.
export const contextMenuEntry = () => menuEntry;

export function showContextMenu(x, y, entry) {
  menuEntry = entry;
  const menu = byId('context-menu');
  menu.innerHTML = renderContextMenu(entry, collaborators().isPinned(entry.path));
  show(menu);
  const { width, height } = menu.getBoundingClientRect();
  const at = menuPosition(x, y, width, height, window.innerWidth, window.innerHeight);
  menu.style.left = `${at.left}px`;
  menu.style.top = `${at.top}px`;
}
