// The explorer's public surface: what the page's entry and the other features use of it. No
// module outside explorer/ imports another of its modules (tests/ui/imports.test.mjs).
export { explorerView } from './view.js';
export { openFolder, openRel, rootPath, selectListed, shownEntries } from './listing.js';
export { shownFolder, showsThumbnails } from './state.js';
export { entryOf, fileList } from './list_view.js';
export { showQueueStatus } from './operations.js';
export { runServerJob } from './jobs.js';
export { hasThumbnail, parentPathOf } from './model.js';
