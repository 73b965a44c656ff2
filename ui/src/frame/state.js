// The one page state object. Views read and change it; nothing here touches the DOM.
import { readStored, STORAGE_KEYS } from './storage.js';

export const uiState = {
  settings: null, // the Settings record of settings_get (read again after every sign-in)
  conn: null, // the AccountInfo of the connection
  path: '', // full remote path of the folder shown
  rel: '/', // that folder relative to the account root
  selected: new Set(),
  anchor: '',
  view: readStored(STORAGE_KEYS.view) === 'list' ? 'list' : 'grid',
  previewMode: readStored(STORAGE_KEYS.preview) === '1',
  search: '',
  searchResults: null,
  loading: false,
  defaultDownloadDir: '',
};
