// Closing the page's overlays that the page-wide Escape reaches: the preview, the context menu
// and the settings dialog. Their views fill and open them.
import { byId, hide } from './dom.js';

// Hides the preview and empties it, which also stops playback.
export function closePreview() {
  hide(byId('preview-overlay'));
  emptyPreviewBody();
}

// The players leave the page first (so nothing of theirs acts on the preview any more), then
// let go of their streams.
export function emptyPreviewBody() {
  const body = byId('preview-body');
  if (!body) return;
  const players = [...body.querySelectorAll('video, audio')];
  body.replaceChildren();
  for (const player of players) {
    player.pause();
    player.removeAttribute('src');
    player.load();
  }
}

export function hideContextMenu() {
  hide(byId('context-menu'));
}

// Hides the settings dialog without saving.
export function hideSettings() {
  hide(byId('settings-overlay'));
}
