// The trash's public surface: its view, and the sidebar badge the explorer is given.
export { trashView } from './view.js';
export { refreshTrashBadge } from './trash.js';
