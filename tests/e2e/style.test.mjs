// The style sheet on the page's own document: the hidden attribute over every display rule,
// the title bar's host text, the themes' tokens and the stacking of the sign-in screen.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, startUiServer } from './harness.mjs';

let server;
let browser;

before(async () => {
  server = await startUiServer('window.__ready = true;');
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server.stop();
});

async function open(t, width = 1180, height = 760) {
  const context = await browser.newContext({ viewport: { width, height } });
  t.after(() => context.close());
  const page = await context.newPage();
  await page.goto(server.origin);
  await page.waitForFunction(() => window.__ready === true);
  return page;
}

// Shows the application as a sign-in does.
const enter = (page) => page.evaluate(() => {
  document.getElementById('login').hidden = true;
  document.getElementById('sidebar').hidden = false;
  document.getElementById('app').hidden = false;
});

const display = (page, id) => page.locator(`#${id}`).evaluate((el) => getComputedStyle(el).display);

describe('hidden attribute', () => {
  const cases = [
    [1180, false, 'none'],
    [700, false, 'flex'],
    [700, true, 'none'],
  ];
  for (const [width, hidden, want] of cases) {
    test(`up-btn at ${width} px, hidden ${hidden}: display ${want}`, async (t) => {
      const page = await open(t, width);
      await enter(page);
      await page.locator('#up-btn').evaluate((el, h) => { el.hidden = h; }, hidden);
      assert.equal(await display(page, 'up-btn'), want);
    });
  }

  test('at load only the title bar and the sign-in screen are displayed', async (t) => {
    const page = await open(t);
    const shown = await page.evaluate(() => [...document.body.children]
      .filter((el) => getComputedStyle(el).display !== 'none').map((el) => el.id || el.className));
    assert.deepEqual(shown, ['app-titlebar', 'login', 'toast-container']);
  });
});

describe('title bar host text', () => {
  test('takes no room while empty, and a long host ends in an ellipsis before the buttons', async (t) => {
    const page = await open(t, 880);
    assert.equal(await display(page, 'titlebar-sub'), 'none');
    await page.locator('#titlebar-sub').evaluate((el) => {
      el.textContent = `${'very-long-host-name.'.repeat(20)}example.com:8443`;
    });
    const box = await page.evaluate(() => {
      const sub = document.getElementById('titlebar-sub');
      return {
        subRight: sub.getBoundingClientRect().right,
        minLeft: document.getElementById('titlebar-min').getBoundingClientRect().left,
        closeRight: document.getElementById('titlebar-close').getBoundingClientRect().right,
        cut: sub.scrollWidth > sub.clientWidth,
        overflow: getComputedStyle(sub).textOverflow,
      };
    });
    assert.ok(box.subRight <= box.minLeft, JSON.stringify(box));
    assert.equal(box.closeRight, 880);
    assert.equal(box.cut, true);
    assert.equal(box.overflow, 'ellipsis');
  });
});

describe('themes', () => {
  const tokens = ['--primary', '--bg', '--surface', '--text', '--border', '--shadow-md'];
  const cases = [
    [null, ['#6366f1', '#f8fafc', '#fff', '#1e293b', '#e2e8f0', '0 4px 16px #0f172a14']],
    ['dark', ['#818cf8', '#0f172a', '#1e293b', '#e2e8f0', '#1e293b', '0 4px 16px #00000073']],
  ];
  for (const [theme, want] of cases) {
    test(`data-theme ${theme}`, async (t) => {
      const page = await open(t);
      await enter(page);
      const got = await page.evaluate(([th, names]) => {
        if (th) document.documentElement.setAttribute('data-theme', th);
        const style = getComputedStyle(document.documentElement);
        return {
          tokens: names.map((n) => style.getPropertyValue(n).trim()),
          sidebar: getComputedStyle(document.getElementById('sidebar')).backgroundColor,
          titlebar: getComputedStyle(document.querySelector('.app-titlebar')).backgroundColor,
        };
      }, [theme, tokens]);
      assert.deepEqual(got, { tokens: want, sidebar: 'rgb(15, 23, 42)', titlebar: 'rgb(15, 23, 42)' });
    });
  }
});

describe('stacking', () => {
  test('the sign-in screen lies over the dialogs and under the title bar', async (t) => {
    const page = await open(t);
    const top = await page.evaluate(() => {
      document.getElementById('modal-overlay').hidden = false;
      return [document.elementFromPoint(590, 400).closest('[id]').id, document.elementFromPoint(1157, 20).closest('[id]').id];
    });
    assert.equal(top[1], 'titlebar-close');
    assert.notEqual(top[0], 'modal-overlay');
    assert.ok(await page.locator('#login').evaluate((login, id) => login.contains(document.getElementById(id)) ||
      login.id === id, top[0]), top[0]);
  });
});

describe('document', () => {
  const IDS = `titlebar-sub titlebar-min titlebar-max titlebar-close login login-tagline login-mode in-server
    pane-password login-kind fields-personal in-email fields-org in-org in-user in-password pane-2fa in-code pane-token
    in-token btn-login login-msg login-jobs sidebar sidebar-toggle side-pins side-pins-list trash-link trash-state mount-link
    mount-state settings-link sidebar-usage usage-percent usage-bar-fill usage-text usage-radial usage-radial-fill
    usage-radial-percent theme-toggle user-info sidebar-avatar user-name user-email user-org logout-btn
    sidebar-backdrop app nav-back-btn nav-forward-btn up-btn breadcrumb search-input refresh-btn upload-btn
    new-folder-btn toolbar-path-wrap toolbar-path detail-toggle view-list-btn view-grid-btn preview-mode-btn
    file-area drop-zone file-list empty-state empty-upload-btn loading file-summary selection-bar selection-count
    sel-single-download sel-reveal sel-download sel-zip sel-delete detail-panel detail-close detail-body
    search-overlay search-overlay-input search-overlay-clear search-overlay-results search-overlay-foot
    search-show-all status-count status-size status-selection status-jobs status-footer trash-view
    trash-retention-text trash-jobs trash-restore-all-btn trash-empty-btn trash-refresh-btn trash-stats trash-count-stat
    trash-size-stat trash-note trash-table trash-body upload-progress up-title up-count up-bar up-bar-fill
    up-overall up-file-name up-file-size up-speed up-eta context-menu modal-overlay modal-title modal-sub
    modal-input modal-cancel modal-ok settings-overlay set-mount-point set-client-path set-download-dir
    set-download-dir-pick set-download-dir-reset set-ask-download-dir set-auto-mount set-tray set-autostart
    set-app-version set-check-update settings-cancel settings-ok preview-overlay preview-modal preview-title
    preview-size preview-open-ext preview-reveal preview-close preview-body toast-container`.split(/\s+/);
  const HIDDEN = `fields-org pane-2fa pane-token sidebar side-pins trash-state user-org app drop-zone empty-state
    loading file-summary selection-bar sel-single-download sel-reveal search-overlay search-overlay-foot
    status-selection status-jobs trash-view upload-progress context-menu modal-overlay settings-overlay
    preview-overlay trash-jobs login-jobs`.split(/\s+/);

  test('every element id exists exactly once, and exactly the listed ones start hidden', async (t) => {
    const page = await open(t);
    const got = await page.evaluate((ids) => ({
      counts: ids.filter((id) => document.querySelectorAll(`[id="${id}"]`).length !== 1),
      hidden: [...document.querySelectorAll('[hidden]')].map((el) => el.id),
      order: [...document.body.children].map((el) => el.id || el.className.split(' ')[0]),
      disabled: [...document.querySelectorAll('button[disabled]')].map((el) => el.id),
    }), IDS);
    assert.deepEqual(got.counts, [], 'ids missing or repeated');
    assert.deepEqual(got.hidden.sort(), [...HIDDEN].sort());
    assert.deepEqual(got.order, ['app-titlebar', 'login', 'sidebar', 'sidebar-backdrop', 'app', 'trash-view',
      'upload-progress', 'context-menu', 'modal-overlay', 'settings-overlay', 'preview-overlay', 'toast-container']);
    assert.deepEqual(got.disabled, ['nav-back-btn', 'nav-forward-btn']);
  });
});
