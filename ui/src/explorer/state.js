// The explorer's state: the folder shown, the selection, the view, the search and whether a
// listing runs. The explorer's modules read and change it; nothing here touches the DOM.
import { readStored, STORAGE_KEYS } from '../frame/storage.js';

export const explorerState = {
  path: '', // full remote path of the folder shown
  rel: '/', // that folder relative to the account root
  selected: new Set(),
  anchor: '',
  focus: '', // the item with the list's Tab stop, which the keyboard moves
  view: readStored(STORAGE_KEYS.view) === 'list' ? 'list' : 'grid',
  previewMode: readStored(STORAGE_KEYS.preview) === '1',
  search: '',
  searchResults: null,
  loading: false,
};

// What the other features read of it (through the explorer's index.js): the full path of the
// folder shown, and whether files show their thumbnails.
export const shownFolder = () => explorerState.path;
export const showsThumbnails = () => explorerState.previewMode;
