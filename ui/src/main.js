// The page's entry module; the bundler follows its imports into the one script.
import { boot, signedIn, wireAccountControls } from './frame/app.js';
import { wirePageKeys } from './frame/keys.js';
import { typedAccountFields, wireLogin } from './login/login.js';
import { wireSidebar } from './frame/sidebar.js';
import { applyTheme, wireTheme } from './frame/theme.js';
import { wireTitlebar } from './frame/titlebar.js';
import { readyViews, registerView, wireViews } from './frame/views.js';
import { explorerView } from './explorer/view.js';
import { pinsView } from './pins/view.js';
import { isPinned } from './pins/local.js';
import { renderPins } from './pins/sidebar_list.js';
import { togglePin, unpinPaths } from './pins/sync.js';
import { previewsView, prepareOfficePreviews } from './previews/view.js';
import { openPreview, revealItem } from './previews/preview.js';
import { detailThumbnail, loadThumbnails } from './previews/thumbnails.js';
import { startRefreshTimer } from './frame/refresh_timer.js';
import { settingsView, startSettings } from './settings/view.js';
import { trashView } from './trash/view.js';
import { refreshTrashBadge } from './trash/trash.js';
import { transfersView } from './transfers/view.js';
import { downloadItem, downloadSelectedEach, downloadSelectedToFolder } from './transfers/downloads.js';
import { pickAndUpload } from './transfers/uploads.js';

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
  wireSidebar();
  applyTheme();
  readyViews();
  boot();
  startSettings();
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
