// The page-wide Escape key: closes the preview, the context menu and the settings dialog, and
// cancels an open input or yes/no dialog (a background question only from inside it).
import { escapeOpenDialog } from './dialogs.js';
import { closePreview, hideContextMenu, hideSettings } from './overlays.js';

export function wirePageKeys() {
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || e.isComposing) return;
    closePreview();
    hideContextMenu();
    hideSettings();
    escapeOpenDialog(e.target);
  });
}
