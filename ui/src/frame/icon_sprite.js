// The line icons as one hidden sprite in the document, so that each card refers to a drawing
// (<use href="#…">) instead of repeating it: a folder of 10,000 entries stays a small markup.
import { ACTION_ICONS, KIND_ICONS } from './icons.js';

const SPRITE_ID = 'cv-icon-sprite';
const bodyOf = (svg) => svg.replace(/^<svg[^>]*>/, '').replace(/<\/svg>$/, '');

export const kindIconId = (kind) => `cv-k-${KIND_ICONS[kind] ? kind : 'generic'}`;
export const actionIconId = (name) => `cv-a-${name}`;

// The markup of one icon from the sprite.
export function iconRef(id) {
  return `<svg viewBox="0 0 24 24" aria-hidden="true"><use href="#${id}"/></svg>`;
}

export const kindIconRef = (kind) => iconRef(kindIconId(kind));
export const actionIconRef = (name) => iconRef(actionIconId(name));

// Puts the sprite into the document once.
export function installIconSprite(doc = document) {
  if (doc.getElementById(SPRITE_ID)) return;
  const symbol = (id, svg) =>
    `<symbol id="${id}" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ` +
    `stroke-linecap="round" stroke-linejoin="round">${bodyOf(svg)}</symbol>`;
  const symbols = [
    ...Object.entries(KIND_ICONS).map(([k, svg]) => symbol(kindIconId(k), svg)),
    ...Object.entries(ACTION_ICONS).map(([a, svg]) => symbol(actionIconId(a), svg)),
  ];
  doc.body.insertAdjacentHTML('afterbegin',
    `<svg id="${SPRITE_ID}" width="0" height="0" aria-hidden="true" focusable="false" ` +
    `><defs>${symbols.join('')}</defs></svg>`);
}
