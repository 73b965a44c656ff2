// The transfers' public surface: their view, and the downloads and uploads the explorer is given.
export { transfersView } from './view.js';
export { downloadItem, downloadSelectedEach, downloadSelectedToFolder } from './downloads.js';
export { pickAndUpload } from './uploads.js';
