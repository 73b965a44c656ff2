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
import { previewsView } from './previews/view.js';
import { startRefreshTimer } from './frame/refresh_timer.js';
import { settingsView, startSettings } from './settings/view.js';
import { trashView } from './trash/view.js';
import { transfersView } from './transfers/view.js';

// The views of the application register here, in the order in which they are wired and
// entered (pins, trash badge, transfers, mount badge, then the explorer's first listing).
registerView(pinsView);
registerView(trashView);
registerView(transfersView);
registerView(previewsView);
registerView(settingsView);
registerView(explorerView);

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
