// Light and dark theme: the dark one is data-theme="dark" on the root element.
import { byId } from './dom.js';
import { readStored, STORAGE_KEYS, writeStored } from './storage.js';

const root = () => document.documentElement;

export function applyTheme() {
  if (readStored(STORAGE_KEYS.theme) === 'dark') root().setAttribute('data-theme', 'dark');
}

export function toggleTheme() {
  if (root().getAttribute('data-theme') === 'dark') {
    root().removeAttribute('data-theme');
    writeStored(STORAGE_KEYS.theme, 'light');
  } else {
    root().setAttribute('data-theme', 'dark');
    writeStored(STORAGE_KEYS.theme, 'dark');
  }
}

export function wireTheme() {
  byId('theme-toggle')?.addEventListener('click', toggleTheme);
}
