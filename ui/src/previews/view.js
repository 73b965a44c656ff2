// Previews as a view of the application: the office preparation that the explorer asks for after
// each rendering, and the preview dialog's buttons and background.
import { byId } from '../frame/dom.js';
import { shownEntries, shownFolder } from '../explorer/index.js';
import { closePreview } from '../frame/overlays.js';
import { commandApi } from '../core/command_api.js';
import { officePreparation } from './model.js';
import { openWithDefaultApp, previewEntry, revealItem } from './preview.js';

let lastPreparation = ''; // the key of the folder and count last handed to the server

// After each rendering of the list outside search mode: the folder's first office files, once
// per folder and number of entries.
export function prepareOfficePreviews() {
  const { key, paths } = officePreparation(shownFolder(), shownEntries());
  if (key === lastPreparation || paths.length === 0) return;
  lastPreparation = key;
  commandApi.previewPrepare(paths).catch(() => {});
}

function wirePreviews() {
  byId('preview-open-ext').addEventListener('click', () => openWithDefaultApp(previewEntry()));
  byId('preview-reveal').addEventListener('click', () => revealItem(previewEntry()));
  byId('preview-close').addEventListener('click', closePreview);
  const overlay = byId('preview-overlay');
  overlay.addEventListener('click', (event) => {
    if (event.target === overlay) closePreview();
  });
}

export const previewsView = { wire: wirePreviews };
