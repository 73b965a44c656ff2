// The settings' public surface: their view and what the page's start runs of them.
export { settingsView, startSettings } from './view.js';
