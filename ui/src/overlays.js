// Closing the page's overlays that the page-wide Escape reaches: the preview, the context menu
// and the settings dialog. Their views fill and open them.
import { byId, hide } from './dom.js';

// Hides the preview and empties it, which also stops playback.
export function closePreview() {
  hide(byId('preview-overlay'));
  const body = byId('preview-body');
  if (body) body.replaceChildren();
}

export function hideContextMenu() {
  hide(byId('context-menu'));
}

// Hides the settings dialog without saving.
export function hideSettings() {
  hide(byId('settings-overlay'));
}
