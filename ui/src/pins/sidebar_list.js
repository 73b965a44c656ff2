// The pins in the sidebar (`side-pins`): one button per pin, and what opening one does.
import { byId, setShown } from '../frame/dom.js';
import { escapeHtml as esc } from '../frame/format.js';
import { kindIconRef } from '../frame/icon_sprite.js';
import { openRel, rootPath, selectListed } from '../explorer/index.js';
import { showPage } from '../frame/main_column.js';
import { readLocalPins } from './local.js';
import { folderRelOfPin } from './model.js';

function pinButton(pin) {
  const type = pin.type ?? 'file';
  const icon = kindIconRef(type === 'folder' ? 'folder' : 'generic');
  return `<button type="button" class="side-pin" data-path="${esc(pin.path)}" data-type="${esc(type)}" ` +
    `title="${esc(pin.name)}">${icon}<span class="side-pin-name">${esc(pin.name)}</span></button>`;
}

// Shows the local copy; the block is hidden while there are no pins.
export function renderPins() {
  const pins = readLocalPins();
  const list = byId('side-pins-list');
  setShown(byId('side-pins'), pins.length > 0);
  list.innerHTML = pins.map(pinButton).join('');
}

// A folder pin opens the folder; a file pin opens its folder with the file selected and on screen.
export async function openPin(pin) {
  showPage('explorer');
  await openRel(folderRelOfPin(rootPath(), pin));
  if (pin.type !== 'folder') selectListed(pin.path);
}
