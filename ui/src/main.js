// The page's entry module; the bundler follows its imports into the one script.
import { boot, signedIn, wireAccountControls } from './frame/app.js';
import { wireFocusTrap } from './frame/focus_trap.js';
import { wirePageKeys } from './frame/keys.js';
import { typedAccountFields, wireLogin } from './login/index.js';
import { wireSidebar } from './frame/sidebar.js';
import { applyTheme, wireTheme } from './frame/theme.js';
import { wireTitlebar } from './frame/titlebar.js';
import { readyViews, registerView, wireViews } from './frame/views.js';
import { explorerView } from './explorer/index.js';
import { isPinned, pinsView, renderPins, togglePin, unpinPaths } from './pins/index.js';
import { detailThumbnail, loadThumbnails, openPreview, prepareOfficePreviews, previewsView, revealItem } from './previews/index.js';
import { startRefreshTimer } from './frame/refresh_timer.js';
import { settingsView, startSettings } from './settings/index.js';
import { refreshTrashBadge, trashView } from './trash/index.js';
import { downloadItem, downloadSelectedEach, downloadSelectedToFolder, pickAndUpload, transfersView } from './transfers/index.js';

// The views of the application register here, in the order in which they are wired and
// entered (pins, trash badge, transfers, mount badge, then the explorer's first listing). The
// explorer is given what it starts in the other features.
registerView(pinsView);
registerView(trashView);
registerView(transfersView);
registerView(previewsView);
registerView(settingsView);
registerView(explorerView({
  download: (entry) => downloadItem(entry),
  downloadEach: downloadSelectedEach,
  downloadToFolder: downloadSelectedToFolder,
  upload: pickAndUpload,
  preview: openPreview,
  loadThumbnails,
  detailThumbnail,
  prepareOfficePreviews,
  reveal: revealItem,
  isPinned,
  togglePin,
  unpinPaths,
  renderPins,
  refreshTrashBadge,
}));

function start() {
  wireTitlebar();
  wireLogin((account) => signedIn(account, typedAccountFields()));
  wireAccountControls();
  wireTheme();
  wireViews();
  startRefreshTimer();
  wirePageKeys();
  wireFocusTrap();
  wireSidebar();
  applyTheme();
  readyViews();
  boot();
  startSettings();
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
