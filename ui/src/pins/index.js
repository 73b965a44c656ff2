// The pins' public surface: their view, and what the explorer is given of them.
export { pinsView } from './view.js';
export { isPinned } from './local.js';
export { renderPins } from './sidebar_list.js';
export { togglePin, unpinPaths } from './sync.js';
