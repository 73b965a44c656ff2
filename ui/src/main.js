// The page's entry module; the bundler follows its imports into the one script.
import { boot, signedIn, wireAccountControls } from './app.js';
import { wirePageKeys } from './keys.js';
import { typedAccountFields, wireLogin } from './login.js';
import { wireSidebar } from './sidebar.js';
import { applyTheme, wireTheme } from './theme.js';
import { wireTitlebar } from './titlebar.js';
import { readyViews, registerView, wireViews } from './views.js';
import { explorerView } from './explorer/view.js';
import { pinsView } from './pins/view.js';
import { previewsView } from './previews/view.js';
import { startRefreshTimer } from './refresh_timer.js';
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
