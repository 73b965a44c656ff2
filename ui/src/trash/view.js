// The trash as a view of the application: the sidebar's trash link and explorer links switch
// the main column, the view's buttons and the table's row buttons act, and the badge is read at
// sign-in and after every quiet relist of the explorer.
import { byId } from '../frame/dom.js';
import { showPage, wireExplorerLinks } from '../frame/main_column.js';
import { deleteFromTrash, emptyTrash, loadTrash, refreshTrashBadge, restoreAll, restoreItem } from './trash.js';

function onTableClick(event) {
  const target = event.target instanceof Element ? event.target : null;
  const restore = target?.closest('.trash-restore');
  if (restore) {
    restoreItem(restore.dataset.path ?? '');
    return;
  }
  const permanent = target?.closest('.trash-permanent');
  if (permanent) {
    const { path = '', type = 'file', name = '' } = permanent.dataset;
    deleteFromTrash(path, type || 'file', name);
  }
}

function wireTrash() {
  byId('trash-link').addEventListener('click', () => {
    showPage('trash');
    loadTrash();
  });
  wireExplorerLinks();
  byId('trash-body').addEventListener('click', onTableClick);
  byId('trash-restore-all-btn').addEventListener('click', () => restoreAll());
  byId('trash-empty-btn').addEventListener('click', () => emptyTrash());
  byId('trash-refresh-btn').addEventListener('click', () => loadTrash());
}

export const trashView = { wire: wireTrash, enter: refreshTrashBadge };
