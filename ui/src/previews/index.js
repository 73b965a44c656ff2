// The previews' public surface: their view, and what the explorer is given of them.
export { previewsView, prepareOfficePreviews } from './view.js';
export { openPreview, revealItem } from './preview.js';
export { detailThumbnail, loadThumbnails } from './thumbnails.js';
